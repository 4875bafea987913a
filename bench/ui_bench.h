#pragma once

// What the benchmarks on real windows share: the program's main window under a
// (virtual) X server, a folder for their files, and a hook that answers every modal
// dialog at once.

#include <benchmark/benchmark.h>

#include <wx/string.h>

#include <string>

class dkFrame;
class dkPanel;
class dkListCtrl;

// Processes pending events, repaints and idle handling: the window is idle afterwards.
void dkBenchFlush();

// The folder the benchmark files live in (and the working directory while they run).
const std::string& dkBenchDir();
// The path of a proxy list file of n entries in that folder, written on first use.
std::string dkBenchListPath(int n);
// The path of a text list of the same n proxies in that folder, written on first use.
std::string dkBenchTextListPath(int n);

// The text of the last message box the hook answered.
wxString dkBenchLastMessage();

// The program's main window, shown, with its List page in front.
class dkBenchWindow
{
public:
    dkBenchWindow();
    ~dkBenchWindow();
    dkBenchWindow(const dkBenchWindow&) = delete;
    dkBenchWindow& operator=(const dkBenchWindow&) = delete;

    dkFrame* Frame() { return m_frame; }
    dkPanel* Panel();
    dkListCtrl* List();
    // The "Send" button pressed, as the toolkit delivers the click, and its end awaited.
    void PressSend();
    // Takes the window's events until the exchange under way has ended.
    void WaitForExchange();
    // A popup command of the List page.
    void ListCommand(int id);
    // Sets the connection and Host fields and connects; false when it fails.
    bool ConnectTo(uint16_t port, const wxString& hostField);
    // Sets the Host field alone, as the list check reads it.
    bool SetHostField(const wxString& hostField);

private:
    dkFrame* m_frame;
};

// Sizes the benchmarks run at; a smoke run takes only the smallest of each.
bool dkBenchSmoke();

void dkRegisterListBenchmarks();
void dkRegisterSendBenchmarks();
void dkRegisterDataBenchmarks();
void dkRegisterCheckBenchmarks();
