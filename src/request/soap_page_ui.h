#pragma once

#include "request/soap_data.h"

#include "base/lazy_page_ui.h"

class dkTransData;

enum {
    ID_USE_MODE = 666,
    ID_DATA_FILE = 667,
    ID_LOAD_DATA = 668,
    ID_SAVE_DATA = 669,
    ID_SOAP_ACTION = 670,
    ID_PUT_TEXT = 671,
    ID_SOAP_TEMPLATE = 672,
    ID_HEADER_LINES = 673,
    ID_CRLF = 674,
};

// The "SOAP" page: use mode, data file, SOAP action and the envelope template, and
// beside them the request's own header lines and its line ends. Its
// controls are made when it is first shown, handed out (dkPanel::GetSoapPage) or
// given a value.
class dkSoaWin : public dkLazyPage, public dkSOAPData
{
public:
    dkSoaWin(wxWindow* parent, dkTransData* transData);

    wxString GetDataFileName() override;
    wxString GetDataDir() override;
    wxString GetSoapAction() override;
    void SetDataFileName(const wxString& name) override;
    void SetSoapAction(const wxString& action) override;

    // The header lines box's text as typed, and the "CR LF line ends" box; until the
    // page is built, none and unticked.
    wxString GetHeaderText() const;
    void SetHeaderText(const wxString& text);
    bool GetCrLf() const;
    void SetCrLf(bool crlf);

    void SyncUseMode();
    void LoadDataFile(const wxString& dir);
    bool IsSoapSelected() const { return m_SoapSelected; }

private:
    void Build() override;
    void OnUseMode(wxCommandEvent& event);
    void OnLoadData(wxCommandEvent& event);
    void OnSaveData(wxCommandEvent& event);
    void OnPutText(wxCommandEvent& event);

    dkTransData* m_TransData;
    bool m_SoapSelected = false;

    wxDECLARE_EVENT_TABLE();
};
