#include "platform/text/url_mask.h"

#include <gtest/gtest.h>

namespace sptavrel::text {
namespace {

TEST(MaskUrlCredentials, HidesThePasswordOfEveryAddressAndNothingElse) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"http://user:secret@host:8080/tavrel", "http://user:***@host:8080/tavrel"},
      {"HTTPS://user:secret@host", "HTTPS://user:***@host"},
      {"https://token@gw.example/t", "https://***@gw.example/t"},
      {"http://u:p@ss@host/t", "http://u:***@host/t"},
      {"http://:secret@host", "http://:***@host"},
      {"http://host:8080/tavrel", "http://host:8080/tavrel"},
      {"http://host/path@x", "http://host/path@x"},
      {"http://host?to=a@b", "http://host?to=a@b"},
      {"user:secret@host:8080/t", "user:***@host:8080/t"},
      {"host:8080/t", "host:8080/t"},
      {"", ""},
      {"POST http://u:pw@h/Send failed: Couldn't connect to server",
       "POST http://u:***@h/Send failed: Couldn't connect to server"},
      {"\"http://u:pw@h/t?a=1\" holds a query string",
       "\"http://u:***@h/t?a=1\" holds a query string"},
      {"first http://a:b@h1/x, then https://c:d@h2",
       "first http://a:***@h1/x, then https://c:***@h2"},
      {"mail a@b.example when it fails", "mail a@b.example when it fails"},
  };
  for (const Case& c : cases) EXPECT_EQ(MaskUrlCredentials(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace sptavrel::text
