#pragma once

#include <wx/event.h>
#include <wx/string.h>

#include <cstddef>
#include <functional>

class wxListCtrl;
class wxListEvent;
class wxSizeEvent;

// Keeps one column of a report list as wide as the longest of its texts: never
// narrower than the column was made, never wider than half the list, and only until
// the user sizes the column by dragging its edge, whose width it keeps from then on.
// Of many texts only the longest few by their number of characters are measured, so
// a list of 100,000 rows costs no more to fit than one of twenty.
class dkFittedColumn : public wxEvtHandler
{
public:
    // beside: what the list draws in the column besides the text (its padding, and a
    // row picture in the first column).
    dkFittedColumn(wxListCtrl* list, int column, int beside);

    // The column fits the longest of count texts; textOf(i) is the i-th as shown.
    void Fit(size_t count, const std::function<wxString(size_t)>& textOf);
    // The column widens for one text more where it needs to; it never narrows here.
    void Widen(const wxString& text);
    // Another column gives up the room this one takes beyond its first width, down to
    // least, and has it back as this one narrows again, until the user drags either.
    void TakeRoomFrom(int column, int least);
    // The user has dragged the column's edge: the column keeps the width given.
    bool SizedByUser() const { return m_sizedByUser; }

    // How many texts Fit measures: the longest by their number of characters.
    static constexpr size_t MEASURED = 20;

private:
    void OnEndDrag(wxListEvent& event);
    void OnSize(wxSizeEvent& event);
    // Puts the width the texts want on the column, within half the list's width: the
    // list's own width changes with the window's, so this runs again when it does.
    void Apply();
    int WidthFor(const wxString& text) const;

    wxListCtrl* m_list;
    int m_column;
    int m_beside;
    // The width the column was made with.
    int m_least;
    // What the texts measured want, with what the list draws beside them.
    int m_wanted = 0;
    bool m_sizedByUser = false;
    // The column that makes room, its first width and the least it keeps (see TakeRoomFrom).
    int m_giver = -1;
    int m_giverFirst = 0;
    int m_giverLeast = 0;
    bool m_giverSizedByUser = false;
};
