#pragma once

#include <cstddef>

// True when bytes[0, length) hold one complete HTTP response by its own framing:
// the header block has ended and then the Content-Length body has fully arrived,
// or the last chunk of a chunked body and its trailer have, or the status carries
// no body (1xx, 204, 304). Bytes after the response do not matter.
//
// False whenever the end can only be told by the peer closing or by the clock:
// not HTTP, headers not ended yet, no length at all, Content-Length values that
// disagree or do not parse, a transfer coding other than chunked at the end, a
// chunk size that is not hexadecimal. A reader that gets false keeps waiting as
// it always did; a reader that gets true may stop at once.
bool dkReplyIsComplete(const char* bytes, size_t length);
