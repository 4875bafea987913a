#pragma once

#include "wire/tls_client.h"
#include "wire/tunnel.h"

#include <ostream>

// Names for GoogleTest's failure messages, which otherwise show the enumerations'
// bytes.
inline void PrintTo(dkTunnelState state, std::ostream* out)
{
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

inline void PrintTo(dkTlsFailureKind kind, std::ostream* out)
{
    *out << (kind == dkTlsFailureKind::CertificateNotTrusted ? "CertificateNotTrusted" : "HandshakeFailed");
}
