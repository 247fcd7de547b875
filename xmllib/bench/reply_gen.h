// Generates search replies of the service's shape: a result element per hit with its title,
// summary, page Url, ClickUrl and a Thumbnail element holding the thumbnail's Url, CR LF lines.
#pragma once
#include <stdio.h>

#include <string>

inline std::string make_reply(int hits) {
  std::string s;
  s.reserve(hits * 860 + 512);
  char buf[2048];
  snprintf(buf, sizeof buf,
           "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n"
           "<ResultSet xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
           "xmlns=\"urn:korvane:srch\" totalResultsAvailable=\"%d\" totalResultsReturned=\"%d\" "
           "firstResultPosition=\"1\">\r\n",
           hits * 37, hits);
  s += buf;
  for (int i = 0; i < hits; i++) {
    snprintf(buf, sizeof buf,
             "<Result>\r\n"
             "<Title>Sunset over the harbour, part %d &amp; more</Title>\r\n"
             "<Summary>A slow pan across the old harbour at dusk, boats coming home; "
             "filmed from the pier &lt;HD&gt; with the sound of gulls and water.</Summary>\r\n"
             "<Url>http://www.example-videos.com/watch/harbour-sunset-%d.html</Url>\r\n"
             "<ClickUrl>http://media.example-videos.com/clips/2006/%d/harbour_sunset_%d.mpg</ClickUrl>\r\n"
             "<RefererUrl>http://www.example-videos.com/channel/coast?id=%d&amp;page=2</RefererUrl>\r\n"
             "<FileSize>%d</FileSize>\r\n"
             "<FileFormat>mpeg</FileFormat>\r\n"
             "<Height>240</Height>\r\n"
             "<Width>320</Width>\r\n"
             "<Duration>%d</Duration>\r\n"
             "<Channels>2</Channels>\r\n"
             "<Streaming>false</Streaming>\r\n"
             "<Thumbnail>\r\n"
             "<Url>http://thumbs.example-videos.com/t/%d/harbour_sunset_%d.jpg</Url>\r\n"
             "<Height>90</Height>\r\n"
             "<Width>120</Width>\r\n"
             "</Thumbnail>\r\n"
             "</Result>\r\n",
             i, i, i % 97, i, i * 7, 1048576 + i * 4099, 30 + i % 600, i % 89, i);
    s += buf;
  }
  s += "</ResultSet>\r\n";
  return s;
}

// The number of hits that gives a reply of about the given size.
inline int hits_for_size(size_t bytes) {
  size_t one = make_reply(1).size(), two = make_reply(2).size();
  return static_cast<int>((bytes - (one - (two - one))) / (two - one));
}
