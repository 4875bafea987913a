/*
 * Checks address lookups against small databases that are written here first. A list of entries
 * goes through WriteDatabase to a file in the fixture's temporary folder, dkLocationDb::Open or
 * OpenNewest reads that file, and Lookup's answers are compared with the entries. Tests of the
 * fixture share no files, because a folder lasts from SetUp to TearDown of one test. Telling kinds
 * of address apart needs no database, and the last test reads the one Debian installs, or is
 * skipped where it cannot be read.
 */
#include "geo/location_db.h"

extern "C" {
#include <libloc/as.h>
#include <libloc/country.h>
#include <libloc/libloc.h>
#include <libloc/network.h>
#include <libloc/writer.h>
}

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

// One network to write. Country and AS are independent, so either may be left out; a code or
// number that is not in the tables of WriteDatabaseHere would go into the file without a name to
// find.
struct Entry {
    const char* network;
    const char* country; // "" for none
    uint32_t as;         // 0 for none
};

// Writes a location database with libloc's own writer: the networks, and a name for
// each country and AS they use.
bool WriteDatabaseHere(const std::string& path, const std::vector<Entry>& entries)
{
    loc_ctx* ctx = nullptr;
    if (loc_new(&ctx) != 0)
        return false;
    loc_writer* writer = nullptr;
    bool ok = loc_writer_new(ctx, &writer, nullptr, nullptr) == 0;
    if (ok)
        loc_writer_set_vendor(writer, "relayprober tests");
    for (const Entry& entry : entries) {
        if (!ok)
            break;
        loc_network* network = nullptr;
        ok = loc_writer_add_network(writer, &network, entry.network) == 0;
        if (!ok)
            break;
        if (*entry.country)
            loc_network_set_country_code(network, entry.country);
        if (entry.as)
            loc_network_set_asn(network, entry.as);
        // Drops the reference loc_writer_add_network handed out; the writer holds its own. The
        // setters above still count after the adding, because nothing is written before
        // loc_writer_write.
        loc_network_unref(network);
    }
    // In order: libloc finds countries and ASes by binary search, and its writer
    // stores them in the order they were added.
    const std::pair<const char*, const char*> countries[] = {{"DE", "Germany"}, {"FR", "France"}, {"JP", "Japan"}};
    for (const auto& [code, name] : countries) {
        loc_country* country = nullptr;
        if (ok && (ok = loc_writer_add_country(writer, &country, code) == 0)) {
            loc_country_set_name(country, name);
            loc_country_set_continent_code(country, "EU");
            loc_country_unref(country);
        }
    }
    const std::pair<uint32_t, const char*> ases[] = {{64500, "Second Loopback Networks"}, {64501, "Sixty-Four Net"},
                                                     {64502, "Mapped Transit"}};
    for (const auto& [number, name] : ases) {
        loc_as* as = nullptr;
        if (ok && (ok = loc_writer_add_as(writer, &as, number) == 0)) {
            loc_as_set_name(as, name);
            loc_as_unref(as);
        }
    }
    if (ok) {
        FILE* f = fopen(path.c_str(), "wb");
        ok = f && loc_writer_write(writer, f, LOC_DATABASE_VERSION_UNSET) == 0;
        // fclose stands first so that the file is closed after a failed write too, and its result
        // counts because buffered bytes may reach the disk only then.
        if (f)
            ok = fclose(f) == 0 && ok;
    }
    if (writer)
        loc_writer_unref(writer);
    loc_unref(ctx);
    return ok;
}

// The same in a child process that ends with _exit: libloc 0.9.16's writer never lets
// go of the countries added to it, and the leak checker would blame that on this
// process. The program's own lookups stay checked.
bool WriteDatabase(const std::string& path, const std::vector<Entry>& entries)
{
    // fork copies stdio output that is still buffered; emptied first, the buffers leave the child
    // nothing of this process's to print again.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0)
        return false;
    // The child must end here: if it returned, it would go on to run the remaining tests a second
    // time.
    if (child == 0)
        _exit(WriteDatabaseHere(path, entries) ? 0 : 1);
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

const std::vector<Entry> TEST_NETWORKS = {
    {"127.0.0.2/32", "DE", 64500},
    {"2001:db8:1:2::/64", "JP", 64501},
    {"198.51.100.0/24", "FR", 64502},
    {"203.0.113.0/24", "", 64502}, // an AS without a country
    {"192.0.2.0/24", "JP", 0},     // a country without an AS
};

class LocationDb : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // An array, not a pointer to a literal, because mkdtemp writes the name it chose over the
        // X's.
        char pattern[] = "/tmp/relayprober-geo-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    std::string Path(const char* name) const { return m_dir + "/" + name; }

    std::string m_dir;
};

TEST_F(LocationDb, LooksAddressesUpInADatabaseWrittenByLibloc)
{
    const std::string path = Path("test.db");
    ASSERT_TRUE(WriteDatabase(path, TEST_NETWORKS));
    std::string why;
    const std::shared_ptr<const dkLocationDb> db = dkLocationDb::Open(path, &why);
    ASSERT_TRUE(db) << why;
    EXPECT_EQ(db->Vendor(), "relayprober tests");
    EXPECT_NEAR(static_cast<double>(db->CreatedAt()), static_cast<double>(time(nullptr)), 120);

    // A null code and an empty one differ: null expects that no network holds the address, while
    // an empty one expects a network that names no country.
    struct Case {
        const char* address;
        dkAddressKind kind;
        const char* code; // nullptr: not in the database
        const char* country;
        uint32_t as;
        const char* asName;
    };
    // Mapped IPv4 addresses are to give the same answer as plain ones, and brackets or a zone such
    // as %lo are no hindrance. Both sides of the end of 2001:db8:1:2::/64 are asked: its last
    // address is found, 2001:db8:1:3:: is not.
    const Case cases[] = {
        {"127.0.0.2", dkAddressKind::Loopback, "DE", "Germany", 64500, "Second Loopback Networks"},
        {"::ffff:127.0.0.2", dkAddressKind::Loopback, "DE", "Germany", 64500, "Second Loopback Networks"},
        {"127.0.0.3", dkAddressKind::Loopback, nullptr, "", 0, ""},
        {"2001:db8:1:2::abcd", dkAddressKind::Public, "JP", "Japan", 64501, "Sixty-Four Net"},
        {"[2001:db8:1:2:ffff:ffff:ffff:ffff]", dkAddressKind::Public, "JP", "Japan", 64501, "Sixty-Four Net"},
        {"2001:db8:1:3::", dkAddressKind::Public, nullptr, "", 0, ""},
        {"::ffff:198.51.100.7", dkAddressKind::Public, "FR", "France", 64502, "Mapped Transit"},
        {"198.51.100.255", dkAddressKind::Public, "FR", "France", 64502, "Mapped Transit"},
        {"198.51.101.0", dkAddressKind::Public, nullptr, "", 0, ""},
        // An IPv6 address whose last 32 bits spell 198.51.100.7 is not that address.
        {"2001:db8::c633:6407", dkAddressKind::Public, nullptr, "", 0, ""},
        {"203.0.113.9", dkAddressKind::Public, "", "", 64502, "Mapped Transit"},
        {"192.0.2.1", dkAddressKind::Public, "JP", "Japan", 0, ""},
        {"10.1.2.3", dkAddressKind::Private, nullptr, "", 0, ""},
        {"fe80::1%lo", dkAddressKind::LinkLocal, nullptr, "", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        const dkLocation where = db->Lookup(c.address);
        EXPECT_EQ(where.kind, c.kind);
        EXPECT_EQ(where.found, c.code != nullptr);
        EXPECT_EQ(where.countryCode, c.code ? c.code : "");
        EXPECT_EQ(where.countryName, c.country);
        EXPECT_EQ(where.asNumber, c.as);
        EXPECT_EQ(where.asName, c.asName);
    }
    // The network comes back in the family it was written in: /32 for an IPv4 address, not the
    // /128 of its mapped form.
    EXPECT_EQ(db->Lookup("127.0.0.2").network, "127.0.0.2/32");
    EXPECT_EQ(db->Lookup("2001:db8:1:2::1").network, "2001:db8:1:2::/64");

    // None of these is a bare address: among them are a host name, a port left on, an open
    // bracket, three parts, and a last part of 256.
    for (const char* text : {"", "localhost", "127.0.0.2:80", "[::1", "1.2.3", "::ffff:1.2.3.256"}) {
        SCOPED_TRACE(text);
        const dkLocation where = db->Lookup(text);
        EXPECT_EQ(where.kind, dkAddressKind::Invalid);
        EXPECT_FALSE(where.found);
    }
}

// Eight threads make 80,000 lookups on one shared handle without a lock of their own, so a lookup
// that kept its state in the handle could hand one thread another's answer.
TEST_F(LocationDb, OneHandleServesManyThreads)
{
    const std::string path = Path("test.db");
    ASSERT_TRUE(WriteDatabase(path, TEST_NETWORKS));
    const std::shared_ptr<const dkLocationDb> db = dkLocationDb::Open(path, nullptr);
    ASSERT_TRUE(db);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    // db and wrong are captured by reference, so the threads must be joined before either goes
    // away. No ASSERT may stand in between: its early return would destroy joinable threads, which
    // ends the program.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&db, &wrong] {
            for (int i = 0; i < 5000; ++i) {
                const dkLocation a = db->Lookup("127.0.0.2");
                const dkLocation b = db->Lookup("2001:db8:1:2::9");
                if (a.asName != "Second Loopback Networks" || b.countryName != "Japan")
                    ++wrong;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(LocationDb, SaysWhyAFileCannotBeUsed)
{
    ASSERT_TRUE(WriteDatabase(Path("whole.db"), TEST_NETWORKS));
    const uintmax_t whole = std::filesystem::file_size(Path("whole.db"));
    // Cut short as by a download that broke off: libloc itself reads past the end of
    // such a file and crashes.
    const std::pair<const char*, uintmax_t> cuts[] = {
        {"magic.db", 8}, {"header.db", 64}, {"sections.db", 4200}, {"lastbyte.db", whole - 1}};
    // Each cut is made on a copy, so whole.db stays intact for the last check. The sizes must stay
    // below the whole file's, since resize_file pads a shorter file with zeros rather than
    // failing.
    for (const auto& [name, size] : cuts) {
        std::filesystem::copy_file(Path("whole.db"), Path(name));
        std::filesystem::resize_file(Path(name), size);
    }
    std::filesystem::copy_file(Path("whole.db"), Path("version2.db"));
    // Overwrites one byte in place, the eighth. in and out together keep the rest; out alone would
    // empty the file on opening.
    std::fstream(Path("version2.db"), std::ios::in | std::ios::out | std::ios::binary).seekp(7).put('\x02');
    std::ofstream(Path("list.txt")) << "127.0.0.1:8080\n";
    std::ofstream(Path("empty.db"));
    std::filesystem::create_directory(Path("folder.db"));

    // magic.db keeps its first 8 bytes, the version at offset 7 included, and is therefore
    // recognised but damaged, while empty.db and list.txt are not taken for a database at all.
    const std::pair<const char*, const char*> cases[] = {
        {"missing.db", "No such file or directory"},
        {"folder.db", "not a file"},
        {"list.txt", "not a location database"},
        {"empty.db", "not a location database"},
        {"version2.db", "of version 2"},
        {"magic.db", "damaged location database"},
        {"header.db", "damaged location database"},
        {"sections.db", "damaged location database"},
        {"lastbyte.db", "damaged location database"},
    };
    for (const auto& [name, reason] : cases) {
        SCOPED_TRACE(name);
        std::string why;
        EXPECT_FALSE(dkLocationDb::Open(Path(name), &why));
        EXPECT_NE(why.find(Path(name) + ": "), std::string::npos) << why;
        EXPECT_NE(why.find(reason), std::string::npos) << why;
    }
    // The untouched file opens, so the failures above come from what was done to the copies. It
    // also shows that the reason may be left out with a null pointer.
    EXPECT_TRUE(dkLocationDb::Open(Path("whole.db"), nullptr));
}

TEST_F(LocationDb, TheDatabaseCreatedLastIsChosenWhateverTheFileTimes)
{
    ASSERT_TRUE(WriteDatabase(Path("older.db"), {{"127.0.0.2/32", "DE", 64500}}));
    // The database's own time counts in seconds.
    sleep(1);
    // Same network, other country: the code that Lookup gives tells which of the two files
    // answered.
    ASSERT_TRUE(WriteDatabase(Path("newer.db"), {{"127.0.0.2/32", "FR", 64502}}));
    // A copy made later of the older one: its file is the newest.
    const struct utimbuf late = {time(nullptr) + 3600, time(nullptr) + 3600};
    // Set an hour ahead, so a choice by file time would pick older.db and fail below.
    ASSERT_EQ(utime(Path("older.db").c_str(), &late), 0);

    // Both orders are tried so that a choice by place in the list would show, and a path that is
    // missing must not hide the one that opens.
    for (const std::vector<std::string>& paths : {std::vector<std::string>{Path("older.db"), Path("newer.db")},
                                                  std::vector<std::string>{Path("newer.db"), Path("older.db")},
                                                  std::vector<std::string>{Path("gone.db"), Path("newer.db")}}) {
        std::string why;
        const std::shared_ptr<const dkLocationDb> db = dkLocationDb::OpenNewest(paths, &why);
        ASSERT_TRUE(db) << why;
        EXPECT_EQ(db->Path(), Path("newer.db"));
        EXPECT_EQ(db->Lookup("127.0.0.2").countryCode, "FR");
    }
    // Where only one opens it is used, older or not.
    const std::shared_ptr<const dkLocationDb> only =
        dkLocationDb::OpenNewest({Path("older.db"), Path("gone.db")}, nullptr);
    ASSERT_TRUE(only);
    EXPECT_EQ(only->Lookup("127.0.0.2").countryCode, "DE");

    std::ofstream(Path("list.txt")) << "not a database\n";
    std::string why;
    EXPECT_FALSE(dkLocationDb::OpenNewest({Path("gone.db"), Path("list.txt")}, &why));
    // With nothing opened, the reasons come in the order of the paths, one to a line, with no line
    // end after the last.
    EXPECT_EQ(why, Path("gone.db") + ": No such file or directory\n" + Path("list.txt") + ": not a location database");
}

TEST(AddressKind, SpecialNetworksAreToldApart)
{
    const std::pair<const char*, dkAddressKind> cases[] = {
        {"8.8.8.8", dkAddressKind::Public},
        {"2001:4860:4860::8888", dkAddressKind::Public},
        {"127.0.0.1", dkAddressKind::Loopback},
        {"127.255.255.254", dkAddressKind::Loopback},
        {"::1", dkAddressKind::Loopback},
        {"::ffff:127.0.0.1", dkAddressKind::Loopback},
        {"10.0.0.1", dkAddressKind::Private},
        {"172.16.0.1", dkAddressKind::Private},
        {"172.31.255.255", dkAddressKind::Private},
        {"172.32.0.1", dkAddressKind::Public},
        {"172.15.255.255", dkAddressKind::Public},
        {"192.168.1.1", dkAddressKind::Private},
        {"100.64.0.1", dkAddressKind::Private},
        {"100.128.0.1", dkAddressKind::Public},
        {"fd12:3456::1", dkAddressKind::Private},
        {"fc00::1", dkAddressKind::Private},
        {"fe00::1", dkAddressKind::Public},
        {"169.254.10.20", dkAddressKind::LinkLocal},
        {"fe80::1", dkAddressKind::LinkLocal},
        {"febf::1", dkAddressKind::LinkLocal},
        {"fec0::1", dkAddressKind::Public},
        {"0.0.0.0", dkAddressKind::Unspecified},
        {"::", dkAddressKind::Unspecified},
        {"224.0.0.251", dkAddressKind::Multicast},
        {"ff02::1", dkAddressKind::Multicast},
        {"240.0.0.1", dkAddressKind::Reserved},
        {"255.255.255.255", dkAddressKind::Reserved},
        // ::a.b.c.d (IPv4-compatible) is not v4-mapped: 10 here is no private network.
        {"::10.0.0.1", dkAddressKind::Public},
    };
    for (const auto& [text, kind] : cases) {
        SCOPED_TRACE(text);
        in6_addr address;
        // Must succeed before the address is used, as it holds no value until it is parsed.
        ASSERT_TRUE(dkParseAddress(text, &address));
        EXPECT_STREQ(dkAddressKindName(dkClassifyAddress(address)), dkAddressKindName(kind));
    }
}

// Debian's database, looked up offline: nothing here connects to these addresses.
TEST(DebianLocationDb, KnowsWellKnownPublicAddresses)
{
    // Access is checked first, so a machine without the package skips the test, while a readable
    // file that does not open as a database fails it.
    if (access(dkLocationDb::DEBIAN_PATH, R_OK) != 0)
        GTEST_SKIP() << dkLocationDb::DEBIAN_PATH << " is absent: install libloc-database";
    std::string why;
    const std::shared_ptr<const dkLocationDb> db = dkLocationDb::Open(dkLocationDb::DEBIAN_PATH, &why);
    ASSERT_TRUE(db) << why;

    struct Case {
        const char* address;
        const char* code;
        uint32_t as;
    };
    const Case cases[] = {
        {"8.8.8.8", "US", 15169},
        {"2001:4860:4860::8888", "US", 15169},
        {"1.1.1.1", "", 13335},
        {"9.9.9.9", "", 19281},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        const dkLocation where = db->Lookup(c.address);
        EXPECT_EQ(where.kind, dkAddressKind::Public);
        EXPECT_TRUE(where.found);
        if (*c.code) {
            EXPECT_EQ(where.countryCode, c.code);
            EXPECT_FALSE(where.countryName.empty());
        }
        EXPECT_EQ(where.asNumber, c.as);
        EXPECT_FALSE(where.asName.empty());
    }
    for (const char* address : {"127.0.0.1", "::1", "10.0.0.1", "192.168.1.1", "fe80::1"}) {
        SCOPED_TRACE(address);
        const dkLocation where = db->Lookup(address);
        EXPECT_NE(where.kind, dkAddressKind::Public);
        EXPECT_FALSE(where.found);
    }
}

} // namespace
