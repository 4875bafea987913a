#include "base/fitted_column_ui.h"

#include <wx/listctrl.h>

#include <algorithm>
#include <utility>
#include <vector>

dkFittedColumn::dkFittedColumn(wxListCtrl* list, int column, int beside)
    : m_list(list), m_column(column), m_beside(beside), m_least(list->GetColumnWidth(column))
{
    // Bound with this object as the handler: the bindings go when it goes.
    m_list->Bind(wxEVT_LIST_COL_END_DRAG, &dkFittedColumn::OnEndDrag, this);
    m_list->Bind(wxEVT_SIZE, &dkFittedColumn::OnSize, this);
}

void dkFittedColumn::Fit(size_t count, const std::function<wxString(size_t)>& textOf)
{
    // The MEASURED longest texts, kept as a heap whose top is the shortest of them;
    // of texts of one length the first ones stay.
    using Entry = std::pair<size_t, wxString>;
    const auto longerFirst = [](const Entry& a, const Entry& b) { return a.first > b.first; };
    std::vector<Entry> longest;
    longest.reserve(MEASURED);
    for (size_t i = 0; i < count; ++i) {
        wxString text = textOf(i);
        const size_t length = text.length();
        if (longest.size() == MEASURED) {
            if (length <= longest.front().first)
                continue;
            std::pop_heap(longest.begin(), longest.end(), longerFirst);
            longest.pop_back();
        }
        longest.emplace_back(length, std::move(text));
        std::push_heap(longest.begin(), longest.end(), longerFirst);
    }
    m_wanted = 0;
    for (const Entry& entry : longest)
        m_wanted = std::max(m_wanted, WidthFor(entry.second));
    Apply();
}

void dkFittedColumn::Widen(const wxString& text)
{
    m_wanted = std::max(m_wanted, WidthFor(text));
    Apply();
}

void dkFittedColumn::TakeRoomFrom(int column, int least)
{
    m_giver = column;
    m_giverFirst = m_list->GetColumnWidth(column);
    m_giverLeast = std::min(least, m_giverFirst);
    Apply();
}

int dkFittedColumn::WidthFor(const wxString& text) const
{
    return m_list->GetTextExtent(text).GetWidth() + m_beside;
}

void dkFittedColumn::Apply()
{
    if (m_sizedByUser)
        return;
    // Before the list has its size (a list loaded while the window is being made)
    // the column keeps its first width; the size event that follows fits it.
    const int most = std::max(m_least, m_list->GetClientSize().GetWidth() / 2);
    const int width = std::clamp(m_wanted, m_least, most);
    if (m_list->GetColumnWidth(m_column) != width)
        m_list->SetColumnWidth(m_column, width);
    if (m_giver < 0 || m_giverSizedByUser)
        return;
    const int giverWidth = std::max(m_giverLeast, m_giverFirst - (width - m_least));
    if (m_list->GetColumnWidth(m_giver) != giverWidth)
        m_list->SetColumnWidth(m_giver, giverWidth);
}

void dkFittedColumn::OnEndDrag(wxListEvent& event)
{
    event.Skip();
    if (event.GetColumn() == m_column)
        m_sizedByUser = true;
    if (event.GetColumn() == m_giver)
        m_giverSizedByUser = true;
}

void dkFittedColumn::OnSize(wxSizeEvent& event)
{
    event.Skip();
    Apply();
}
