/*
 * Gives GoogleTest readable names for the tunnel, TLS and SOCKS enumerations when an assertion
 * fails. GoogleTest finds each overload by argument-dependent lookup, so the overloads have to
 * stay in the enumerations' own namespace and be visible where the assertions are compiled.
 */
#pragma once

#include "wire/socks.h"
#include "wire/tls_client.h"
#include "wire/tunnel.h"

#include <ostream>

// Names for GoogleTest's failure messages, which otherwise show the enumerations'
// bytes.
inline void PrintTo(dkTunnelState state, std::ostream* out)
{
    // Without a default label, a compiler that warns about switches can point out an enumerator
    // missing here. A value outside the list falls through to the line below and prints as its
    // number.
    switch (state) {
    case dkTunnelState::NeedMore: *out << "NeedMore"; return;
    case dkTunnelState::Established: *out << "Established"; return;
    case dkTunnelState::WantsAuthentication: *out << "WantsAuthentication"; return;
    case dkTunnelState::Refused: *out << "Refused"; return;
    case dkTunnelState::NotHttp: *out << "NotHttp"; return;
    case dkTunnelState::Closed: *out << "Closed"; return;
    }
    *out << "dkTunnelState(" << static_cast<int>(state) << ")";
}

// Whatever is not CertificateNotTrusted prints as HandshakeFailed, so a new enumerator would
// appear under that name until it gets its own branch.
inline void PrintTo(dkTlsFailureKind kind, std::ostream* out)
{
    *out << (kind == dkTlsFailureKind::CertificateNotTrusted ? "CertificateNotTrusted" : "HandshakeFailed");
}

inline void PrintTo(dkSocksState state, std::ostream* out)
{
    switch (state) {
    case dkSocksState::NeedMore: *out << "NeedMore"; return;
    case dkSocksState::Established: *out << "Established"; return;
    case dkSocksState::Failed: *out << "Failed"; return;
    }
    *out << "dkSocksState(" << static_cast<int>(state) << ")";
}

inline void PrintTo(dkSocksFailureKind kind, std::ostream* out)
{
    // None needs a name too, because tests compare against it after a handshake that succeeded.
    switch (kind) {
    case dkSocksFailureKind::None: *out << "None"; return;
    case dkSocksFailureKind::CannotSend: *out << "CannotSend"; return;
    case dkSocksFailureKind::NotSocks: *out << "NotSocks"; return;
    case dkSocksFailureKind::NoAcceptableMethod: *out << "NoAcceptableMethod"; return;
    case dkSocksFailureKind::AuthRefused: *out << "AuthRefused"; return;
    case dkSocksFailureKind::Rejected: *out << "Rejected"; return;
    case dkSocksFailureKind::Malformed: *out << "Malformed"; return;
    case dkSocksFailureKind::Closed: *out << "Closed"; return;
    }
    *out << "dkSocksFailureKind(" << static_cast<int>(kind) << ")";
}
