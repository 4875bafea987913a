#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// How far a reply has come by HTTP's own framing.
enum class dkReplyFraming
{
    // More is to come, or nothing tells where the reply ends: not HTTP, only interim
    // responses so far, a header block not ended yet, a body shorter than its
    // length, a chunked body without its last chunk, or framing that cannot be
    // trusted (Content-Length values that disagree or do not parse, a chunk size
    // that is not hexadecimal).
    Incomplete,
    // The answering response's header block has ended and its body has no length:
    // it ends where the peer closes the connection (no Content-Length and no
    // transfer coding, a transfer coding other than chunked at the end, or any
    // transfer coding from an HTTP/1.0 peer).
    CloseDelimited,
    // The answering response has fully arrived; see dkReplyIsComplete.
    Complete,
};

// What the bytes of a reply received so far say, by HTTP's own framing.
struct dkReplyHead
{
    // The bytes begin with an HTTP status line ("HTTP/x.y NNN ..."), its line end
    // not necessarily there yet.
    bool isHttp = false;
    // The bytes could be the beginning of an HTTP reply: the first line is a status
    // line, or, while no line end has arrived, it can still become one ("HT",
    // "HTTP/1.1 2", "HTTP/1.1 200 OK\r"). See dkCanBecomeStatusLine.
    bool beginsAsHttp = false;
    // The first status line has arrived whole, with its line end.
    bool statusLineEnded = false;
    // The status of the response that answers the request: interim responses (1xx
    // but 101) are read past. While only interim ones have arrived, the last of
    // them; -1 when the reply is not HTTP.
    int status = -1;
    // That response's status line, without its line end (a view into the bytes).
    std::string_view statusLine;
    // Offset just past the empty line that ends that response's header block; 0
    // while it has not arrived. What follows is its body (or, after a 2xx answer to
    // CONNECT, the tunnel's first bytes).
    size_t headerEnd = 0;
    dkReplyFraming framing = dkReplyFraming::Incomplete;
};

// method: the request's method. A reply to HEAD has no body, and neither has a 2xx
// answer to CONNECT: either is complete once its header block has ended.
dkReplyHead dkExamineReply(std::string_view bytes, std::string_view method = "POST");

// Whether bytes in which no line end (LF) has arrived yet can still become a status
// line as this program reads one: "HTTP/" in any case, a version (anything up to the
// first space), a space, three digits, then the line end or a space and a reason. A
// CR at the very end may be the first half of the line end. True for every cut of a
// status line ("", "H", "HTTP/1.1 2", "HTTP/1.1 200"); false once a byte rules it out
// ("XYZ", "HTTP/1.1 2x", "HTTP/1.1 2000", "HTTP/1.1 20\r").
bool dkCanBecomeStatusLine(std::string_view partialLine);

// True when bytes[0, length) hold one complete HTTP response by its own framing:
// any interim responses (100 Continue, 103 Early Hints, ...) and then the response
// that answers, whose header block has ended and then the Content-Length body has
// fully arrived, or the last chunk of a chunked body and its trailer have, or the
// status carries no body (101, 204, 304), or the method does (HEAD; CONNECT
// answered 2xx). Bytes after the response do not matter.
//
// False whenever the end can only be told by the peer closing or by the clock:
// not HTTP, headers not ended yet, no length at all, Content-Length values that
// disagree or do not parse, a transfer coding other than chunked at the end, any
// transfer coding from an HTTP/1.0 peer, a chunk size that is not hexadecimal. A
// reader that gets false keeps waiting as it always did; a reader that gets true
// may stop at once.
bool dkReplyIsComplete(const char* bytes, size_t length, std::string_view method = "POST");

// How far a request has come by HTTP's own framing, read as the judge reads one.
enum class dkRequestFraming
{
    // The header block has not ended, or the body is shorter than its length, or a
    // chunked body has not reached its last chunk and trailer.
    Incomplete,
    // The request has fully arrived: length says how many bytes it has.
    Complete,
    // Nothing tells where the body ends: a transfer coding other than chunked at the
    // end, Content-Length values that disagree or do not parse. The request ends
    // where the peer stops sending.
    Unframed,
};

struct dkRequestHead
{
    dkRequestFraming framing = dkRequestFraming::Incomplete;
    // Offset just past the empty line that ends the header block; 0 while it has
    // not arrived.
    size_t headerEnd = 0;
    // Complete: the request's length. While a Content-Length body is still coming,
    // the length it will have (headerEnd + Content-Length), so a reader can refuse
    // an oversized request before its body arrives; else 0.
    uint64_t length = 0;
};

// What the bytes of a request received so far say: a request line and header lines
// (ended by CR LF or a bare LF) up to an empty line, then a body of Content-Length
// bytes, or a chunked body when Transfer-Encoding ends with chunked (it wins over
// Content-Length), or none. Lines are not otherwise checked: whatever ends with an
// empty line is a header block.
dkRequestHead dkExamineRequest(std::string_view bytes);
