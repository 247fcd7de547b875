// The application built for another server (KVS_SERVICE_HOST=127.0.0.2:PORT): a search typed
// into it reaches that server, its hits fill the list, and the clip and thumbnail addresses in
// the reply lead back to where the program asked (the service listens on every address).
#include "service_session.h"

using namespace kvs_test;

TEST(Variant, SearchesTheServerItWasBuiltFor) {
  SearchApp app;
  ASSERT_TRUE(app.launch("variant", fresh_dir("variant")));
  app.search_by_enter("harbour");
  EXPECT_EQ(requests().back(), request_line("harbour", kAllFormats));
  std::string body = http_get("http://" KVS_SERVICE_HOST + kTarget + "harbour&results=50" + kAllFormats);
  std::vector<std::string> want = hit_names(body);
  ASSERT_FALSE(want.empty()) << body;
  EXPECT_NE(body.find("<ClickUrl>http://" KVS_SERVICE_HOST "/videos/"), std::string::npos) << body;
  EXPECT_EQ(body.find("0.0.0.0"), std::string::npos) << body;
  std::sort(want.begin(), want.end(), [](const std::string& a, const std::string& b) { return lower(a) < lower(b); });
  ASSERT_TRUE(wait_until([&] { return app.rows() == want.size(); }, 10000)) << app.rows();
  EXPECT_EQ(app.row_names(), want);
  EXPECT_TRUE(app.reply() == body) << "the reply file differs from the served body";
  EXPECT_EQ(app.close(), 0u);
}
