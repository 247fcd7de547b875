// The service's own pages: the search homepage and a clip's page.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "store.h"

// "/" and "/?q=WORDS&f=FORMAT..." (the query string's decoded pairs, in order): a search form (words and the six format boxes) and, when
// words were given, the hits with thumbnails, titles, duration, size and links to play or
// download. Plain HTML and CSS, no scripts: a keyboard reaches every control with Tab.
std::string homepage(VideoStore& store, const std::vector<std::pair<std::string, std::string>>& params);

// "/watch/NAME": the clip in the browser's player, with a download link.
std::string watch_page(const Clip& clip);
