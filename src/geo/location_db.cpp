/*
 * Opens a libloc location database and tells where an IP address belongs, in plain copied values.
 * Open() checks the file's header against its length before libloc sees the file, then hands the
 * context and the database to a handle that owns both; OpenNewest() compares the creation times of
 * several such handles. A text address goes through dkParseAddress() into one 16-byte form, IPv4
 * as v4-mapped, which both the table of special networks and the database lookup use. Lookups on
 * one handle take turns under its mutex, while the message libloc gives during an open is caught
 * per thread.
 */
#include "geo/location_db.h"

// The version 1 header's layout, to check it before libloc reads it.
#define LIBLOC_PRIVATE
extern "C" {
#include <libloc/as.h>
#include <libloc/country.h>
#include <libloc/database.h>
#include <libloc/format.h>
#include <libloc/libloc.h>
#include <libloc/network.h>
}

#include <arpa/inet.h>
#include <endian.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// libloc reports why it cannot read a database through its context's log function,
// which gets no pointer of ours: a thread that opens a database points this at a
// string for the time of the call. Everything else libloc would log is dropped, so
// nothing of it reaches the program's standard error.
thread_local std::string* t_libraryMessage = nullptr;

// Called back from inside libloc. It returns at once when no string is set or the string already
// holds text, so the first message of an open is the one reported.
void KeepLibraryMessage(loc_ctx*, int, const char*, int, const char*, const char* format, va_list args)
{
    if (!t_libraryMessage || !t_libraryMessage->empty())
        return;
    char text[512];
    vsnprintf(text, sizeof text, format, args);
    *t_libraryMessage = text;
    // Open() sets the message in the middle of a one-line reason, and OpenNewest() puts one reason
    // on each line, so a line end left at the tail would split it.
    while (!t_libraryMessage->empty() && (t_libraryMessage->back() == '\n' || t_libraryMessage->back() == ' '))
        t_libraryMessage->pop_back();
}

struct FileCloser {
    void operator()(FILE* f) const { fclose(f); }
};

void Say(std::string* why, const std::string& text)
{
    if (why)
        *why = text;
}

bool InNetwork(const in6_addr& address, const unsigned char* first, unsigned bits)
{
    for (unsigned i = 0; i < bits; ++i) {
        const unsigned mask = 0x80u >> (i % 8);
        if ((address.s6_addr[i / 8] & mask) != (first[i / 8] & mask))
            return false;
    }
    return true;
}

// The special networks, most specific first where they overlap. IPv4 ones are written
// v4-mapped.
struct SpecialNetwork {
    unsigned char first[16];
    unsigned bits;
    dkAddressKind kind;
};
#define RP_V4(a, b, c, d) {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, a, b, c, d}
// dkClassifyAddress() takes the first match, so a narrow network must stand above a wider one of
// another kind that contains it. The IPv4 lengths include the 96 bits of the v4-mapped prefix; a
// bare 8 would compare just the first zero byte.
const SpecialNetwork SPECIAL_NETWORKS[] = {
    {RP_V4(255, 255, 255, 255), 128, dkAddressKind::Reserved},
    {RP_V4(0, 0, 0, 0), 96 + 8, dkAddressKind::Unspecified},
    {RP_V4(127, 0, 0, 0), 96 + 8, dkAddressKind::Loopback},
    {RP_V4(10, 0, 0, 0), 96 + 8, dkAddressKind::Private},
    {RP_V4(172, 16, 0, 0), 96 + 12, dkAddressKind::Private},
    {RP_V4(192, 168, 0, 0), 96 + 16, dkAddressKind::Private},
    {RP_V4(100, 64, 0, 0), 96 + 10, dkAddressKind::Private},
    {RP_V4(169, 254, 0, 0), 96 + 16, dkAddressKind::LinkLocal},
    {RP_V4(224, 0, 0, 0), 96 + 4, dkAddressKind::Multicast},
    {RP_V4(240, 0, 0, 0), 96 + 4, dkAddressKind::Reserved},
    {{0}, 128, dkAddressKind::Unspecified},
    {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 128, dkAddressKind::Loopback},
    {{0xfc}, 7, dkAddressKind::Private},
    {{0xfe, 0x80}, 10, dkAddressKind::LinkLocal},
    {{0xff}, 8, dkAddressKind::Multicast},
};
#undef RP_V4

// libloc 0.9.16 maps the file and reads the header and the sections it names without
// comparing them with the file's length: a database cut short (a download that broke
// off) crashes the program while it opens. So the header is read here first and every
// section it names must lie within the file. "" when it does, else what is wrong.
std::string CheckHeader(FILE* file, off_t size)
{
    loc_database_magic magic;
    if (fread(&magic, 1, sizeof magic, file) != sizeof magic ||
        memcmp(magic.magic, LOC_DATABASE_MAGIC, sizeof magic.magic) != 0)
        return "not a location database";
    if (magic.version != LOC_DATABASE_VERSION_1)
        return "a location database of version " + std::to_string(magic.version) +
               ", which this libloc does not read";
    // The header follows the magic directly, so this read depends on the one above having left the
    // file position there.
    loc_database_header_v1 header;
    if (fread(&header, 1, sizeof header, file) != sizeof header)
        return "a damaged location database (cut short in its header)";
    const std::pair<uint32_t, uint32_t> sections[] = {
        {header.as_offset, header.as_length},
        {header.network_data_offset, header.network_data_length},
        {header.network_tree_offset, header.network_tree_length},
        {header.countries_offset, header.countries_length},
        {header.pool_offset, header.pool_length},
    };
    // The file holds these numbers big-endian. They are added in 64 bits because a 32-bit sum can
    // wrap: offset 0xfffffff0 plus length 0x20 would give 0x10 and pass as a part near the start.
    // A part may end exactly at the end of the file.
    for (const auto& [offset, length] : sections)
        if (static_cast<uint64_t>(be32toh(offset)) + be32toh(length) > static_cast<uint64_t>(size))
            return "a damaged location database (cut short: a part lies past its end)";
    if (be16toh(header.signature1_length) > LOC_SIGNATURE_MAX_LENGTH ||
        be16toh(header.signature2_length) > LOC_SIGNATURE_MAX_LENGTH)
        return "a damaged location database (its signature is too long)";
    return "";
}

} // namespace

const char* dkAddressKindName(dkAddressKind kind)
{
    // There is no default case: a kind added to the enum without a case here falls through to the
    // last return and reads "not an address".
    switch (kind) {
    case dkAddressKind::Invalid: return "not an address";
    case dkAddressKind::Public: return "public";
    case dkAddressKind::Unspecified: return "unspecified";
    case dkAddressKind::Loopback: return "loopback";
    case dkAddressKind::Private: return "private";
    case dkAddressKind::LinkLocal: return "link-local";
    case dkAddressKind::Multicast: return "multicast";
    case dkAddressKind::Reserved: return "reserved";
    }
    return "not an address";
}

// Never gives Invalid; that kind is what Lookup() returns for text that does not parse.
dkAddressKind dkClassifyAddress(const in6_addr& address)
{
    for (const SpecialNetwork& special : SPECIAL_NETWORKS)
        if (InNetwork(address, special.first, special.bits))
            return special.kind;
    return dkAddressKind::Public;
}

bool dkParseAddress(std::string_view text, in6_addr* address)
{
    // "[fe80::1%eth0]" loses its brackets, then everything from the '%', and is read as fe80::1.
    // The brackets have to go first: cutting at the zone would take the closing one and leave the
    // opening one behind.
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
    const size_t zone = text.find('%');
    if (zone != std::string_view::npos)
        text = text.substr(0, zone);
    if (text.empty() || text.size() > INET6_ADDRSTRLEN)
        return false;
    const std::string plain(text);
    in_addr v4;
    if (inet_pton(AF_INET, plain.c_str(), &v4) == 1) {
        // Ten zero bytes, two of 0xff and the four IPv4 bytes make ::ffff:a.b.c.d. inet_pton()
        // gives those four in network order already, so they are copied without a swap.
        memset(address, 0, sizeof *address);
        address->s6_addr[10] = address->s6_addr[11] = 0xff;
        memcpy(&address->s6_addr[12], &v4, 4);
        return true;
    }
    return inet_pton(AF_INET6, plain.c_str(), address) == 1;
}

std::shared_ptr<const dkLocationDb> dkLocationDb::Open(const std::string& path, std::string* why)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        Say(why, path + ": " + strerror(errno));
        return nullptr;
    }
    // Asked before fopen(), which would wait for a writer on a FIFO. The length CheckHeader()
    // compares with is also meaningful for a regular file alone.
    if (!S_ISREG(info.st_mode)) {
        Say(why, path + ": not a file");
        return nullptr;
    }
    std::unique_ptr<FILE, FileCloser> file(fopen(path.c_str(), "rb"));
    if (!file) {
        Say(why, path + ": " + strerror(errno));
        return nullptr;
    }
    const std::string wrong = CheckHeader(file.get(), info.st_size);
    if (!wrong.empty()) {
        Say(why, path + ": " + wrong);
        return nullptr;
    }
    // CheckHeader() has moved the position past the header; libloc gets the file at its start.
    rewind(file.get());

    loc_ctx* ctx = nullptr;
    if (loc_new(&ctx) != 0) {
        Say(why, path + ": libloc could not start");
        return nullptr;
    }
    loc_set_log_fn(ctx, KeepLibraryMessage);
    loc_set_log_priority(ctx, 3); // LOG_ERR: errors only, whatever LOC_LOG says
    std::string message;
    // The pointer refers to a local string, so it must be back to null before this function
    // returns; otherwise a later message on this thread would be written into a dead object.
    t_libraryMessage = &message;
    // Cleared before the call and saved right after it, since any later call may change errno. If
    // it is still 0 and libloc logged nothing, the reason becomes "unreadable".
    errno = 0;
    loc_database* db = nullptr;
    const int status = loc_database_new(ctx, &db, file.get());
    const int error = errno;
    t_libraryMessage = nullptr;
    if (status != 0 || !db) {
        // No handle takes over the context on this path, so its reference is dropped here.
        loc_unref(ctx);
        if (message.empty())
            message = error ? strerror(error) : "unreadable";
        Say(why, path + ": a damaged or unsupported location database (" + message + ")");
        return nullptr;
    }
    // libloc keeps its own duplicate of the file's descriptor; ours closes here.
    return std::shared_ptr<const dkLocationDb>(new dkLocationDb(path, ctx, db));
}

std::shared_ptr<const dkLocationDb> dkLocationDb::OpenNewest(const std::vector<std::string>& paths,
                                                             std::string* why)
{
    std::shared_ptr<const dkLocationDb> best;
    std::string reasons;
    for (const std::string& path : paths) {
        std::string reason;
        std::shared_ptr<const dkLocationDb> db = Open(path, &reason);
        if (!db) {
            reasons += (reasons.empty() ? "" : "\n") + reason;
            continue;
        }
        // A strictly later time is needed to replace the best so far, which leaves a tie with the
        // earlier path. The handle that loses closes itself when its pointer goes.
        if (!best || db->CreatedAt() > best->CreatedAt())
            best = std::move(db);
    }
    // The reasons reach the caller when no path opened; if one did, the failures of the others are
    // dropped and *why stays untouched.
    if (!best)
        Say(why, reasons.empty() ? "no location database given" : reasons);
    return best;
}

std::shared_ptr<const dkLocationDb> dkLocationDb::OpenDefault(std::string* why)
{
    return OpenNewest({DEBIAN_PATH, UPDATED_PATH}, why);
}

dkLocationDb::dkLocationDb(std::string path, loc_ctx* ctx, loc_database* db)
    : m_path(std::move(path)), m_ctx(ctx), m_db(db)
{
    m_createdAt = loc_database_created_at(m_db);
    // A null vendor leaves m_vendor empty; assigning a null pointer to a std::string is undefined.
    if (const char* vendor = loc_database_get_vendor(m_db))
        m_vendor = vendor;
}

dkLocationDb::~dkLocationDb()
{
    // The database was made from the context, so it is let go first.
    loc_database_unref(m_db);
    loc_unref(m_ctx);
}

dkLocation dkLocationDb::Lookup(std::string_view address) const
{
    in6_addr parsed;
    if (!dkParseAddress(address, &parsed))
        return dkLocation{};
    return Lookup(parsed);
}

dkLocation dkLocationDb::Lookup(const in6_addr& address) const
{
    // The kind is set before the database is asked, so the caller has it even when nothing is
    // found.
    dkLocation where;
    where.kind = dkClassifyAddress(address);

    std::lock_guard<std::mutex> hold(m_mutex);
    loc_network* network = nullptr;
    // Not found is status 0 with no network; anything else non-zero is an error of
    // the library's, told as not found.
    if (loc_database_lookup(m_db, &address, &network) != 0 || !network)
        return where;
    where.found = true;
    if (const char* text = loc_network_str(network))
        where.network = text;
    if (const char* code = loc_network_get_country_code(network))
        where.countryCode = code;
    where.asNumber = loc_network_get_asn(network);
    // The network's strings have been copied by now, and the country is looked up below by our own
    // copy of the code.
    loc_network_unref(network);

    // The names come from lookups of their own: one that fails leaves its name empty and the code
    // or number in place. They run under the same lock because they take references on the context
    // too.
    if (!where.countryCode.empty()) {
        loc_country* country = nullptr;
        if (loc_database_get_country(m_db, &country, where.countryCode.c_str()) == 0 && country) {
            if (const char* name = loc_country_get_name(country))
                where.countryName = name;
            loc_country_unref(country);
        }
    }
    if (where.asNumber != 0) {
        loc_as* as = nullptr;
        if (loc_database_get_as(m_db, &as, where.asNumber) == 0 && as) {
            if (const char* name = loc_as_get_name(as))
                where.asName = name;
            loc_as_unref(as);
        }
    }
    return where;
}
