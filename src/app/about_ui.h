#pragma once

class wxWindow;

// The About box: product name, version, authors and purpose, shown modally and
// discarded when closed.
void dkShowAboutBox(wxWindow* parent);
