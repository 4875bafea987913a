#pragma once

#include <cstddef>
#include <string_view>

// What the bytes of a reply received so far say, by HTTP's own framing.
struct dkReplyHead
{
    // The bytes begin with an HTTP status line ("HTTP/x.y NNN ...").
    bool isHttp = false;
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
    // That response has fully arrived; see dkReplyIsComplete.
    bool complete = false;
};

dkReplyHead dkExamineReply(std::string_view bytes);

// True when bytes[0, length) hold one complete HTTP response by its own framing:
// any interim responses (100 Continue, 103 Early Hints, ...) and then the response
// that answers, whose header block has ended and then the Content-Length body has
// fully arrived, or the last chunk of a chunked body and its trailer have, or the
// status carries no body (101, 204, 304). Bytes after the response do not matter.
//
// False whenever the end can only be told by the peer closing or by the clock:
// not HTTP, headers not ended yet, no length at all, Content-Length values that
// disagree or do not parse, a transfer coding other than chunked at the end, any
// transfer coding from an HTTP/1.0 peer, a chunk size that is not hexadecimal. A
// reader that gets false keeps waiting as it always did; a reader that gets true
// may stop at once.
bool dkReplyIsComplete(const char* bytes, size_t length);
