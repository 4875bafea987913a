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
};

// The "SOAP" page: use mode, data file, SOAP action and the envelope template. Its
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
