/*
 * Drives c-ares from an Asio loop. A lookup opens the channel on first use and hands c-ares a
 * heap-allocated request; c-ares then reports the sockets it wants watched, and each readiness or
 * timer event goes back into it through Process. Answers come out in static callbacks that post
 * the caller's handler to the loop. The channel, the socket watches and the single timer are
 * shared by all lookups and carry no lock, so the resolver has to be used from the loop's thread
 * or while the loop is not running.
 */
#include "net/name_resolver.h"

#include "net/link.h"
#include "net/lookups.h"

#include <ares.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace {

// c-ares wants its library set up once per process before the first channel.
bool LibraryReady()
{
    // The static runs the set-up on the first call only, and a failure is remembered for the rest
    // of the process.
    static const bool ready = ares_library_init(ARES_LIB_INIT_ALL) == ARES_SUCCESS;
    return ready;
}

std::vector<asio::ip::address> Addresses(const ares_addrinfo* result)
{
    std::vector<asio::ip::address> addresses;
    // A null result gives an empty list. The nodes' order is kept, since callers try the addresses
    // in that order.
    for (const ares_addrinfo_node* node = result ? result->nodes : nullptr; node; node = node->ai_next) {
        if (node->ai_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(node->ai_addr);
            asio::ip::address_v4::bytes_type bytes;
            std::memcpy(bytes.data(), &in->sin_addr, bytes.size());
            addresses.emplace_back(asio::ip::address_v4(bytes));
        } else if (node->ai_family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(node->ai_addr);
            asio::ip::address_v6::bytes_type bytes;
            std::memcpy(bytes.data(), &in6->sin6_addr, bytes.size());
            // The scope id goes along because a link-local IPv6 address cannot be reached without
            // its interface.
            addresses.emplace_back(asio::ip::address_v6(bytes, in6->sin6_scope_id));
        }
    }
    return addresses;
}

} // namespace

// Carries one lookup through c-ares' void pointer. Lookup allocates it and OnAnswer, which c-ares
// calls once per query, takes it back into a unique_ptr and frees it.
struct dkNameResolver::Request
{
    dkNameResolver* resolver;
    Done done;
};

struct dkNameResolver::NameRequest
{
    dkNameResolver* resolver;
    NameDone done;
};

// One socket of c-ares as the loop watches it. The descriptor stays c-ares': it is
// released, never closed, when c-ares is done with it.
struct dkNameResolver::Watch
{
    Watch(asio::io_context& loop, int fd) : descriptor(loop), fd(fd) {}

    asio::posix::stream_descriptor descriptor;
    int fd;
    bool open = true;
    bool wantRead = false;
    bool wantWrite = false;
    // At most one wait per direction is outstanding; these flags stop Arm from starting a second
    // one while the first is pending.
    bool readWaiting = false;
    bool writeWaiting = false;
};

dkNameResolver::dkNameResolver(asio::io_context& loop) : m_loop(loop), m_timer(loop) {}

dkNameResolver::~dkNameResolver()
{
    Close();
}

void dkNameResolver::Configure(std::string nameServers, std::chrono::milliseconds tryTimeout, int tries)
{
    m_nameServers = std::move(nameServers);
    m_tryTimeout = tryTimeout;
    m_tries = tries;
    // Gives a new configuration its chance after a failed Open. A channel that is already open
    // keeps its old settings until Close.
    m_unusable = false;
}

bool dkNameResolver::Open()
{
    if (m_channel)
        return true;
    if (m_unusable || !LibraryReady())
        return false;
    ares_options options{};
    options.sock_state_cb = &dkNameResolver::OnSocketState;
    options.sock_state_cb_data = this;
    options.timeout = static_cast<int>(m_tryTimeout.count());
    options.tries = m_tries;
    ares_channel channel = nullptr;
    // c-ares reads only the option fields named in this mask, and ARES_OPT_TIMEOUTMS makes it take
    // timeout as milliseconds.
    if (ares_init_options(&channel, &options, ARES_OPT_SOCK_STATE_CB | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES) !=
        ARES_SUCCESS) {
        m_unusable = true;
        return false;
    }
    // Stored before the servers are set, so that Close can destroy the channel if c-ares refuses
    // the list.
    m_channel = channel;
    if (!m_nameServers.empty() && ares_set_servers_ports_csv(m_channel, m_nameServers.c_str()) != ARES_SUCCESS) {
        Close();
        m_unusable = true;
        return false;
    }
    return true;
}

void dkNameResolver::Lookup(const std::string& name, Done done)
{
    if (!Open()) {
        // Posted even though the outcome is known, so that done never runs inside the caller's own
        // call.
        asio::post(m_loop, [done = std::move(done)] { done({}); });
        return;
    }
    ares_addrinfo_hints hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // c-ares may answer at once (from /etc/hosts); OnAnswer posts the result either way.
    ares_getaddrinfo(m_channel, name.c_str(), nullptr, &hints, &dkNameResolver::OnAnswer,
                     new Request{this, std::move(done)});
    // The new query may be due before the one the timer is set for. If it was answered at once and
    // no other is under way, this cancels the timer.
    ScheduleTimeout();
}

void dkNameResolver::LookupName(const asio::ip::address& address, NameDone done)
{
    const asio::ip::tcp::endpoint endpoint(address, 0);
    sockaddr_storage storage{};
    std::memcpy(&storage, endpoint.data(), std::min<size_t>(endpoint.size(), sizeof storage));
    // Decided before Open, so a loopback address gets its name even when the channel cannot be
    // used.
    if (dkIsLoopback(storage)) {
        std::string name = dkLoopbackName(storage);
        asio::post(m_loop, [done = std::move(done), name = std::move(name)]() mutable { done(std::move(name)); });
        return;
    }
    if (!Open()) {
        asio::post(m_loop, [done = std::move(done)] { done(std::string()); });
        return;
    }
    ares_getnameinfo(m_channel, endpoint.data(), static_cast<ares_socklen_t>(endpoint.size()),
                     ARES_NI_LOOKUPHOST | ARES_NI_NAMEREQD, &dkNameResolver::OnName,
                     new NameRequest{this, std::move(done)});
    ScheduleTimeout();
}

void dkNameResolver::Close()
{
    if (m_channel) {
        ares_channel channel = m_channel;
        // Cleared before ares_destroy, so Process and ScheduleTimeout find no channel from here
        // on. The watches must still be there, as c-ares looks them up by descriptor while it
        // gives its sockets back.
        m_channel = nullptr;
        // Ends every query (OnAnswer drops them) and gives back every socket
        // through OnSocketState.
        ares_destroy(channel);
    }
    for (auto& entry : m_watches) {
        // open is cleared as well as the waits cancelled, because a wait that had already
        // succeeded can still have its handler queued.
        entry.second->open = false;
        entry.second->descriptor.release();
    }
    m_watches.clear();
    m_timer.cancel();
}

void dkNameResolver::OnAnswer(void* arg, int status, int, ares_addrinfo* result)
{
    // Owns the request from here on, so it is freed on the early return too.
    std::unique_ptr<Request> request(static_cast<Request*>(arg));
    std::vector<asio::ip::address> addresses = status == ARES_SUCCESS ? Addresses(result) : std::vector<asio::ip::address>();
    if (result)
        ares_freeaddrinfo(result);
    // A channel being destroyed ends its lookups because nobody waits for them.
    if (status == ARES_EDESTRUCTION || status == ARES_ECANCELLED)
        return;
    // Posted, never run here: done may end the check, which destroys the channel,
    // and c-ares must not be destroyed from within its own call.
    asio::post(request->resolver->m_loop, [done = std::move(request->done), addresses = std::move(addresses)]() mutable {
        done(std::move(addresses));
    });
}

void dkNameResolver::OnName(void* arg, int status, int, char* node, char*)
{
    std::unique_ptr<NameRequest> request(static_cast<NameRequest*>(arg));
    if (status == ARES_EDESTRUCTION || status == ARES_ECANCELLED)
        return;
    // A failed lookup still reports, with an empty name; only a destroyed or cancelled one stays
    // silent.
    std::string name = status == ARES_SUCCESS && node ? node : "";
    asio::post(request->resolver->m_loop, [done = std::move(request->done), name = std::move(name)]() mutable {
        done(std::move(name));
    });
}

void dkNameResolver::OnSocketState(void* data, int fd, int readable, int writable)
{
    static_cast<dkNameResolver*>(data)->WatchSocket(fd, readable != 0, writable != 0);
}

void dkNameResolver::WatchSocket(int fd, bool read, bool write)
{
    auto found = m_watches.find(fd);
    if (!read && !write) {
        // c-ares is about to close the socket: stop watching it, leave it open.
        if (found != m_watches.end()) {
            found->second->open = false;
            found->second->descriptor.release();
            m_watches.erase(found);
        }
        return;
    }
    if (found == m_watches.end()) {
        auto watch = std::make_shared<Watch>(m_loop, fd);
        asio::error_code ec;
        watch->descriptor.assign(fd, ec);
        // Unwatched, the socket's queries still end at their time-out.
        if (ec)
            return;
        found = m_watches.emplace(fd, std::move(watch)).first;
    }
    // A wait for a direction no longer wanted is not cancelled. It may fire once more, and Arm
    // then does not renew it.
    found->second->wantRead = read;
    found->second->wantWrite = write;
    Arm(found->second);
}

void dkNameResolver::Arm(const std::shared_ptr<Watch>& watch)
{
    // A wait that ends after the watch was given up touches nothing else: the
    // resolver may be closing.
    if (watch->open && watch->wantRead && !watch->readWaiting) {
        watch->readWaiting = true;
        // The wait is for one event only, so the handler arms again after Process. The captured
        // watch stays alive even when Process makes c-ares give up the socket and the map entry
        // goes; open is then false and the second Arm does nothing.
        watch->descriptor.async_wait(asio::posix::descriptor_base::wait_read,
                                     [this, watch](const asio::error_code& ec) {
                                         watch->readWaiting = false;
                                         if (ec || !watch->open)
                                             return;
                                         // Process may itself reach Arm through WatchSocket.
                                         // readWaiting is already false by then, so that inner
                                         // call can start the next wait, and the Arm below sees
                                         // the flag set and starts no other.
                                         Process(watch->fd, ARES_SOCKET_BAD);
                                         Arm(watch);
                                     });
    }
    if (watch->open && watch->wantWrite && !watch->writeWaiting) {
        watch->writeWaiting = true;
        watch->descriptor.async_wait(asio::posix::descriptor_base::wait_write,
                                     [this, watch](const asio::error_code& ec) {
                                         watch->writeWaiting = false;
                                         if (ec || !watch->open)
                                             return;
                                         Process(ARES_SOCKET_BAD, watch->fd);
                                         Arm(watch);
                                     });
    }
}

void dkNameResolver::Process(int readFd, int writeFd)
{
    if (!m_channel)
        return;
    // With ARES_SOCKET_BAD for both descriptors c-ares only handles queries whose time is up,
    // which is how the timer uses it.
    ares_process_fd(m_channel, readFd, writeFd);
    ScheduleTimeout();
}

void dkNameResolver::ScheduleTimeout()
{
    timeval room{};
    const timeval* left = m_channel ? ares_timeout(m_channel, nullptr, &room) : nullptr;
    // No query is waiting for an answer, so a timer left running would only keep the loop busy.
    if (!left) {
        m_timer.cancel();
        return;
    }
    // Setting a new expiry cancels the wait before it, whose handler then gets an error and does
    // nothing. With 1 s and 500000 us left, the timer fires after 1.5 s.
    m_timer.expires_after(std::chrono::seconds(left->tv_sec) + std::chrono::microseconds(left->tv_usec));
    m_timer.async_wait([this](const asio::error_code& ec) {
        if (!ec)
            Process(ARES_SOCKET_BAD, ARES_SOCKET_BAD);
    });
}

void dkResolveHost(dkNameResolver& resolver, const std::string& host, uint16_t port, bool forProxy,
                   dkResolveDone then, std::function<void(const std::string&)> lookingUp)
{
    std::string name = host;
    if (name.size() > 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);
    auto deliver = [forProxy, port, then = std::move(then)](const std::vector<asio::ip::address>& found) {
        std::vector<asio::ip::tcp::endpoint> endpoints;
        for (const asio::ip::address& address : found)
            if (!forProxy || (port != 0 && dkIsProxyEndpointAddress(address)))
                endpoints.emplace_back(address, port);
        // resolved is taken before the proxy filter: a name whose one address is filtered out
        // gives no endpoints but true, while an unknown name gives no endpoints and false.
        then(std::move(endpoints), !found.empty());
    };
    asio::error_code ec;
    const asio::ip::address literal = asio::ip::make_address(name, ec);
    if (!ec || name.empty() || name.find('\0') != std::string::npos ||
        name.find_first_not_of("0123456789.") == std::string::npos) {
        std::vector<asio::ip::address> found;
        if (!ec)
            found.push_back(literal);
        asio::post(resolver.Loop(), [deliver = std::move(deliver), found] { deliver(found); });
        return;
    }
    if (lookingUp)
        lookingUp(name);
    // If Close ends the lookup, this handler is dropped, so neither the closing lookingUp("") nor
    // then is called.
    resolver.Lookup(name, [deliver = std::move(deliver), lookingUp](std::vector<asio::ip::address> found) {
        if (lookingUp)
            lookingUp("");
        deliver(found);
    });
}
