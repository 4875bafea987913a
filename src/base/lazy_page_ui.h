#pragma once

#include <wx/panel.h>

// A notebook page whose controls are made the first time they are needed, not
// before the window's first paint: when the page is about to be shown, or when the
// code that owns the page hands it out. Until then the page is an empty panel that
// only holds its tab.
class dkLazyPage : public wxPanel
{
public:
    dkLazyPage(wxWindow* parent, wxWindowID id)
        : wxPanel(parent, id, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER)
    {
    }

    bool IsBuilt() const { return m_built; }
    // Makes the page's controls unless they are there already.
    void EnsureBuilt()
    {
        if (m_built)
            return;
        m_built = true;
        Build();
        // A page that already has its size gets no size event when it is shown.
        Layout();
    }
    // The same for any window that is such a page; other windows are left alone.
    static void EnsureBuilt(wxWindow* page)
    {
        if (auto* lazy = dynamic_cast<dkLazyPage*>(page))
            lazy->EnsureBuilt();
    }

protected:
    virtual void Build() = 0;

private:
    bool m_built = false;
};
