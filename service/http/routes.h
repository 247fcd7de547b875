// What the service answers to one request that got through the door: the routes, apart from
// how the bytes travel.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "server.h"

struct Answer {
  int status = 200;
  std::string type;  // Content-Type; empty: none
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int fd = -1;  // when open: the body is `length` bytes of this file from `from` (the answer owns it)
  uint64_t from = 0, length = 0;
  bool close = false;  // the connection ends after this answer
};

struct RouteRequest {
  std::string target;  // as the client sent it (raw: not decoded)
  std::string range;   // the Range header; clips only
  std::string base;    // start of every address in a reply
};

// Whether a request is a costly search: more than kCheapWords different words, or a word shorter
// than kCheapPrefix (it fans out over many index terms). Such searches are answered all the same.
constexpr size_t kCheapWords = 4, kCheapPrefix = 3;
bool costly_request(const RouteRequest& req);

// GET (or HEAD) of a target. Thread-safe; may take as long as the store or the file system.
Answer answer_request(VideoStore& store, const ServiceConfig& cfg, const RouteRequest& req);

// One byte range of a "Range: bytes=..." header against a file of `size` bytes. 1: the range is
// in *from and *length; 0: no range or one this service does not cut (several ranges, another
// unit, bad syntax): the whole file; -1: the range lies past the end (416).
int byte_range(const std::string& header, uint64_t size, uint64_t* from, uint64_t* length);
