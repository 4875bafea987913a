#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

struct loc_ctx;
struct loc_database;

// Where an address is: its country and network, read offline from a libloc location
// database. A lookup reads the database file mapped into memory and sends nothing
// anywhere.

// What kind of address it is, told apart from whether the database knows it: a
// private, loopback or link-local address is in no public database, and saying
// "unknown" for it would hide why.
enum class dkAddressKind {
    Invalid,     // not an IPv4 or IPv6 address
    Public,      // any address not below
    Unspecified, // 0.0.0.0/8, ::
    Loopback,    // 127.0.0.0/8, ::1
    Private,     // 10/8, 172.16/12, 192.168/16, 100.64/10 (shared), fc00::/7
    LinkLocal,   // 169.254/16, fe80::/10
    Multicast,   // 224/4, ff00::/8
    Reserved,    // 240/4 and 255.255.255.255
};

// Text for a kind: "public", "loopback", "private", "link-local", ...
const char* dkAddressKindName(dkAddressKind kind);

// The kind of an address given as IPv6 (IPv4 as v4-mapped, ::ffff:a.b.c.d).
dkAddressKind dkClassifyAddress(const in6_addr& address);

// Reads an IPv4 or IPv6 address ("[...]" and a "%zone" allowed) into its v4-mapped or
// IPv6 form; false when text is no address. A v4-mapped IPv6 address and its IPv4
// form give the same bytes.
bool dkParseAddress(std::string_view text, in6_addr* address);

struct dkLocation {
    dkAddressKind kind = dkAddressKind::Invalid;
    // The database holds a network for the address; the fields below are empty (0)
    // when it does not, and each may be empty on its own: a network may have an AS
    // without a country or the other way round.
    bool found = false;
    std::string network;     // the database's network, "8.8.8.0/24"
    std::string countryCode; // ISO 3166 code, "US"
    std::string countryName; // "United States of America"
    uint32_t asNumber = 0;   // 15169
    std::string asName;      // "GOOGLE"
};

// One opened location database.
//
// Threads: libloc keeps reference counts in plain ints, without atomics or locks, and
// every network, AS and country a lookup returns takes a reference on the library's
// context; two threads looking up through the same context at once race on it. So
// each handle keeps its own context and serialises its lookups with a mutex; a lookup
// takes microseconds. One handle may be shared by any number of threads
// (std::shared_ptr<const dkLocationDb>); the results are plain copies.
//
// Signatures: libloc checks a database's signature only when asked with the vendor's
// public key (loc_database_verify), which neither libloc1 nor libloc-database ships;
// opening reads the file as it is.
class dkLocationDb
{
public:
    // Debian's database (libloc-database) and the one "location update" keeps.
    static constexpr const char* DEBIAN_PATH = "/usr/share/libloc-location/location.db";
    static constexpr const char* UPDATED_PATH = "/var/lib/location/database.db";

    // Opens path; nullptr with *why (when given) saying why it cannot be used: the
    // file is missing or unreadable, is not a file, is not a location database, or
    // libloc cannot read it.
    static std::shared_ptr<const dkLocationDb> Open(const std::string& path, std::string* why);

    // Opens each of paths that can be opened and keeps the one the database itself
    // says was created last (not the newest file: copying a database changes its
    // time, not its content); the earlier path on a tie. nullptr when none opens, with
    // every path's reason in *why, one per line.
    static std::shared_ptr<const dkLocationDb> OpenNewest(const std::vector<std::string>& paths,
                                                          std::string* why);

    // The database to use when none is given: OpenNewest of Debian's and the updated one.
    static std::shared_ptr<const dkLocationDb> OpenDefault(std::string* why);

    ~dkLocationDb();
    dkLocationDb(const dkLocationDb&) = delete;
    dkLocationDb& operator=(const dkLocationDb&) = delete;

    // Where address (text as for dkParseAddress) is. Safe from any thread.
    dkLocation Lookup(std::string_view address) const;
    dkLocation Lookup(const in6_addr& address) const;

    const std::string& Path() const { return m_path; }
    // When the database was made, as it says itself.
    time_t CreatedAt() const { return m_createdAt; }
    const std::string& Vendor() const { return m_vendor; }

private:
    dkLocationDb(std::string path, loc_ctx* ctx, loc_database* db);

    const std::string m_path;
    loc_ctx* const m_ctx;
    loc_database* const m_db;
    time_t m_createdAt = 0;
    std::string m_vendor;
    mutable std::mutex m_mutex;
};
