/*
 * Plays a small DNS server over UDP on loopback with one background thread. The constructor binds
 * a free port and starts Serve, which parses each datagram with ReadQuestion, looks the name up in
 * the given map, builds the reply and parks it as a Pending until its delay has passed. Because
 * waiting replies sit in a list, a slow name does not hold up a quick one. The stop flag and the
 * query counter are shared between the threads and are atomic. The destructor ends the thread
 * before it closes the socket.
 */
#include "support/dns_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint16_t TYPE_A = 1;
constexpr uint16_t TYPE_AAAA = 28;
constexpr uint16_t TYPE_PTR = 12;
constexpr int RCODE_NXDOMAIN = 3;

// A finished reply that waits for its time. The client's address is kept by value, as another
// client's datagram may arrive before this reply is sent.
struct Pending
{
    Clock::time_point due;
    std::string reply;
    sockaddr_in to;
};

// Network byte order, high byte first: 0x8180 becomes 0x81, 0x80.
void PutU16(std::string* out, uint16_t value)
{
    out->push_back(static_cast<char>(value >> 8));
    out->push_back(static_cast<char>(value & 0xff));
}

// Both bytes must exist, so callers check the size first. The casts to unsigned char keep a byte
// of 0x80 or more from being sign-extended into the result.
uint16_t U16(const std::string& bytes, size_t at)
{
    return static_cast<uint16_t>((static_cast<unsigned char>(bytes[at]) << 8) | static_cast<unsigned char>(bytes[at + 1]));
}

// The question's name in lower case and where the question ends; false for
// anything but one plain question.
// A name in the wire's form: each label after its length, then an empty one.
std::string WireName(const std::string& name)
{
    std::string wire;
    size_t start = 0;
    while (start < name.size()) {
        // The last label has no dot after it, so npos is cut to the end of the text. "host.test"
        // gives 4 host 4 test 0; a trailing dot adds no further label.
        const size_t dot = std::min(name.find('.', start), name.size());
        wire.push_back(static_cast<char>(dot - start));
        wire += name.substr(start, dot - start);
        start = dot + 1;
    }
    wire.push_back('\0');
    return wire;
}

// Fills name with the lower-case labels joined by dots and sets end just past the type and class.
// For "a.test" the name takes offsets 12 to 19, so end is 24. type and end are set only on
// success, while name may hold part of a name after a failure.
bool ReadQuestion(const std::string& query, std::string* name, uint16_t* type, size_t* end)
{
    // The header is 12 bytes long, with the question count at offset 4. Serve reads the id and
    // flags relying on this check.
    if (query.size() < 12 || U16(query, 4) != 1)
        return false;
    size_t at = 12;
    name->clear();
    while (at < query.size()) {
        const size_t length = static_cast<unsigned char>(query[at++]);
        if (length == 0)
            break;
        // A label has at most 63 bytes; compression pointers have larger length bytes and are
        // refused here too.
        if (length > 63 || at + length > query.size())
            return false;
        if (!name->empty())
            *name += '.';
        for (size_t i = 0; i < length; ++i)
            *name += static_cast<char>(std::tolower(static_cast<unsigned char>(query[at + i])));
        at += length;
    }
    // This also rejects a name that ran out of bytes before its empty label, since no room is left
    // for type and class.
    if (at + 4 > query.size())
        return false;
    *type = U16(query, at);
    *end = at + 4;
    return true;
}

} // namespace

dkDnsPeer::dkDnsPeer(std::map<std::string, dkDnsAnswer> names) : m_names(std::move(names))
{
    m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        close(m_fd);
        m_fd = -1;
        return;
    }
    // Set before the thread starts and constant from then on; it stays 0 when the socket could not
    // be set up.
    m_port = ntohs(addr.sin_port);
    m_thread = std::thread(&dkDnsPeer::Serve, this);
}

dkDnsPeer::~dkDnsPeer()
{
    // Serve sees the flag after its current wait of at most 20 ms. Joining first means the
    // descriptor is closed only when the thread no longer uses it.
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_fd >= 0)
        close(m_fd);
}

std::string dkReverseName(const std::string& address)
{
    unsigned char bytes[16];
    std::string name;
    if (inet_pton(AF_INET, address.c_str(), bytes) == 1) {
        for (int i = 3; i >= 0; --i)
            name += std::to_string(bytes[i]) + ".";
        return name + "in-addr.arpa";
    }
    if (inet_pton(AF_INET6, address.c_str(), bytes) != 1)
        return name;
    const char* const digits = "0123456789abcdef";
    // Two digits a byte, low half first, from the last byte back: an address that starts with
    // 2001:db8 ends in "8.b.d.0.1.0.0.2.ip6.arpa".
    for (int i = 15; i >= 0; --i) {
        name += digits[bytes[i] & 0x0f];
        name += '.';
        name += digits[bytes[i] >> 4];
        name += '.';
    }
    return name + "ip6.arpa";
}

std::string dkDnsPeer::Server() const
{
    return "127.0.0.1:" + std::to_string(m_port);
}

void dkDnsPeer::Serve()
{
    std::vector<Pending> pending;
    while (!m_stop) {
        const auto now = Clock::now();
        for (auto it = pending.begin(); it != pending.end();) {
            if (it->due <= now) {
                sendto(m_fd, it->reply.data(), it->reply.size(), 0, reinterpret_cast<const sockaddr*>(&it->to),
                       sizeof it->to);
                it = pending.erase(it);
            } else {
                ++it;
            }
        }
        // The short wait bounds how late a due reply or a stop is noticed when no queries come in.
        pollfd poller{m_fd, POLLIN, 0};
        if (poll(&poller, 1, 20) <= 0)
            continue;
        char buffer[512];
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = recvfrom(m_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n <= 0)
            continue;
        // Counted before parsing, so a datagram that is then dropped as malformed counts too.
        ++m_queries;
        const std::string query(buffer, static_cast<size_t>(n));
        std::string name;
        uint16_t type = 0;
        size_t questionEnd = 0;
        if (!ReadQuestion(query, &name, &type, &questionEnd))
            continue;

        // A known name asked for the other family's type gets an answer without records.
        const auto known = m_names.find(name);
        // Stays empty for an unknown name, and for a known one whose data does not fit the type
        // asked for. The name was lowered by ReadQuestion, so the map's keys must be in lower case
        // to be found.
        std::string record;
        unsigned char address[16];
        if (known != m_names.end()) {
            const dkDnsAnswer& answer = known->second;
            if (type == TYPE_A && inet_pton(AF_INET, answer.address.c_str(), address) == 1)
                record.assign(reinterpret_cast<const char*>(address), 4);
            else if (type == TYPE_AAAA && inet_pton(AF_INET6, answer.address.c_str(), address) == 1)
                record.assign(reinterpret_cast<const char*>(address), 16);
            else if (type == TYPE_PTR && !answer.pointsTo.empty())
                record = WireName(answer.pointsTo);
        }
        const bool answers = !record.empty();
        // The client matches the reply to its query by this id.
        std::string reply = query.substr(0, 2);
        const uint16_t recursionDesired = static_cast<unsigned char>(query[2]) & 0x01;
        // Response and recursion-available bits, the client's recursion-desired bit copied back,
        // and the result code. With that bit set, a known name gives 0x8180 and an unknown one
        // 0x8183.
        PutU16(&reply, static_cast<uint16_t>(0x8080 | (recursionDesired << 8) |
                                             (known == m_names.end() ? RCODE_NXDOMAIN : 0)));
        PutU16(&reply, 1);
        PutU16(&reply, answers ? 1 : 0);
        // No authority or additional records: only the question is copied below, so extra records
        // in the query must not be counted.
        PutU16(&reply, 0);
        PutU16(&reply, 0);
        reply += query.substr(12, questionEnd - 12);
        if (answers) {
            PutU16(&reply, 0xC00C); // the name, as in the question
            PutU16(&reply, type);
            PutU16(&reply, 1);      // class IN
            // High half of the 32-bit time to live.
            PutU16(&reply, 0);
            PutU16(&reply, 60);     // time to live
            PutU16(&reply, static_cast<uint16_t>(record.size()));
            reply += record;
        }
        const int delayMs = known == m_names.end() ? 0 : known->second.delayMs;
        // With a delay of 0 the reply is already due when the loop comes round, so it leaves
        // before the next poll.
        pending.push_back({Clock::now() + std::chrono::milliseconds(delayMs), std::move(reply), from});
    }
}
