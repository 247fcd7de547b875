// The service's own pages: the search homepage and a clip's page.
#pragma once
#include <httplib.h>

#include <string>

#include "store.h"

// "/" and "/?q=WORDS&f=FORMAT...": a search form (words and the six format boxes) and, when
// words were given, the hits with thumbnails, titles, duration, size and links to play or
// download. Plain HTML and CSS, no scripts: a keyboard reaches every control with Tab.
std::string homepage(VideoStore& store, const httplib::Request& req);

// "/watch/NAME": the clip in the browser's player, with a download link.
std::string watch_page(const Clip& clip);
