// The service's XML documents: the search reply and the error document.
#pragma once
#include <string>
#include <vector>

#include "clip.h"

// & < > " ' as the five predefined entities; a byte that is no character of Windows-1252 or
// a control byte (but tab and line ends) as '?'; every other byte as it is.
std::string xml_escape(const std::string& s);

// One <Result> per hit, children in this order: Title, Summary, Url (the clip's page), ClickUrl
// (<base>/videos/<name>), RefererUrl, FileSize, FileFormat, Height, Width, Duration, Thumbnail
// (Url <base>/thumbs/<thumb>, Height, Width). A clip without thumbnail gets an empty thumbnail
// Url. Empty elements are written as <x></x>.
std::string build_reply(const std::vector<const Clip*>& hits, size_t total, const std::string& base_url);

std::string error_reply(const std::string& message);
