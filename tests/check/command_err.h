#pragma once

#include <gtest/gtest.h>

#include <string>

// What the command line writes on standard error before a check whose Host is this
// machine (the default Host, localhost), unless --quiet.
inline const std::string HOST_WARNING_LINE = "relayprober: the Host is this machine: every proxy would fetch the "
                                             "page from itself, not from your server. Name your server with --url.\n";

// Standard error after the Host warning, which must come first.
inline std::string dkAfterHostWarning(const std::string& err)
{
    EXPECT_EQ(err.rfind(HOST_WARNING_LINE, 0), 0u) << err;
    return err.rfind(HOST_WARNING_LINE, 0) == 0 ? err.substr(HOST_WARNING_LINE.size()) : err;
}
