// The search request: the address sent to the video-search service and the joining of the
// reply's pieces. Free of Win32 so it is tested natively.
#pragma once
#include "text.h"

enum { kFormatBoxes = 6 };

// The request text of each format box, in box order (Avi, Flash, Mpeg, MS-Media, Quicktime,
// Real-Media).
extern const char* const kFormatParams[kFormatBoxes];

// Appends the request text of every checked box, in box order.
void kvs_append_formats(KvsText& out, const bool checked[kFormatBoxes]);

// "http://<host>/VideoSearchService/V1/videoSearch?appid=<appid>&query=": the fixed text that
// precedes the query words.
void kvs_request_prefix(KvsText& out, const char* host, const char* appid);

// The whole address: prefix, the query words, "&results=50", the format texts. The words go
// out as typed except for the bytes that would change the request itself: '&' (a new key),
// '#' (the rest becomes the address's fragment), '+' (read as a blank), '%' (an escape) and
// the control bytes below 32 are percent-encoded. Blanks and bytes above 127 stay as they
// are, so the address of ordinary words is the one the service has always seen.
void kvs_request_address(KvsText& out, const char* prefix, const char* query, const char* formats);

// The most of a reply that is read: a service that sends without end must not take the
// application's memory. The reply is then what arrived up to here, like a cut-off body.
const size_t kMaxReplyBytes = (size_t)32 << 20;

// Appends one received piece of the reply. The reply is handled as a zero-terminated text, so
// a zero byte ends what this piece contributes.
void kvs_append_piece(KvsText& out, const char* piece, size_t n);
