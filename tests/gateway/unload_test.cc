/*
 * Loads the built client library with dlopen, as a host that is not linked with it does, and
 * checks that it works, leaves the process on dlclose and works again. The functions are found by
 * name and called through pointer types declared here, which must match the library's signatures
 * because dlsym knows no types.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/text/text.h"
#include "tests/fixtures/gateway_sim.h"

namespace sptavrel::testing {
namespace {

using SendFn = int32_t (*)(char16_t**, const char16_t*, int32_t, const char16_t*, const char16_t*,
                           const char16_t*);
using FreeFn = void (*)(char16_t*);

// Goes from the program's folder to its sibling: /b/bin/tavrel-gateway gives
// /b/lib/libTavrelWebservice.so.
std::string LibraryPath() {
  std::filesystem::path bin = std::filesystem::path(BuiltProgram("tavrel-gateway")).parent_path();
  return (bin.parent_path() / "lib" / "libTavrelWebservice.so").string();
}

// One Send through a freshly loaded library, which is then unloaded.
std::string SendOnce(const std::string& url) {
  void* lib = dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) return std::string("dlopen: ") + dlerror();
  auto send = reinterpret_cast<SendFn>(dlsym(lib, "Send"));
  auto release = reinterpret_cast<FreeFn>(dlsym(lib, "TavrelFreeString"));
  char16_t* reply = nullptr;
  std::u16string u = text::Utf8ToUtf16(url);
  int32_t rc = send(&reply, u.c_str(), 1, u"REF1", u"138", u"x");
  // Copies the reply before it is released, and the release comes before dlclose because its code
  // is in the library.
  std::string answer = std::to_string(rc) + ":" + text::Utf16ToUtf8(reply);
  release(reply);
  dlclose(lib);
  return answer;
}

TEST(GatewayUnload, TheLibraryUnloadsAfterUseAndLoadsAgain) {
  GatewaySim sim({"--account", "u:p:10"});
  EXPECT_EQ(SendOnce(sim.Url()).rfind("0:success;", 0), 0u);
  // RTLD_NOLOAD loads nothing: it gives a handle if the library is still in the process, else
  // null.
  EXPECT_EQ(dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr)
      << "still loaded after dlclose";
  EXPECT_EQ(SendOnce(sim.Url()).rfind("0:success;", 0), 0u);
}

TEST(GatewayUnload, TheSevenEntryPointsAreFoundByName) {
  void* lib = dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  for (const char* name :
       {"GetInfo", "Send", "GetStatus", "GetInfoEx", "SendEx", "GetStatusEx", "TavrelFreeString"}) {
    EXPECT_NE(dlsym(lib, name), nullptr) << name;
  }
  dlclose(lib);
}

}  // namespace
}  // namespace sptavrel::testing
