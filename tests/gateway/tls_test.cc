// https services: certificates and host names are always verified; TAVREL_CA_FILE adds a CA.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "gateway/tavrel_webservice.h"
#include "platform/text/text.h"
#include "src/common/untpub.h"
#include "tests/fixtures/gateway_sim.h"
#include "tests/fixtures/scratch_dir.h"

namespace sptavrel::testing {
namespace {

// A self-signed certificate for 127.0.0.1, made with the openssl command for this test.
class TlsGatewayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = scratch_.Path();
    std::string cmd =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1 -keyout " +
        dir_ + "/key.pem -out " + dir_ + "/cert.pem >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "the openssl command is not available";
    sim_ = std::make_unique<GatewaySim>(std::vector<std::string>{
        "--account", "u:p:10", "--tls-cert", dir_ + "/cert.pem", "--tls-key", dir_ + "/key.pem"});
  }
  void TearDown() override {
    sim_.reset();
    unsetenv("TAVREL_CA_FILE");
  }

  int32_t SendTo(const std::string& url, std::string* text) {
    char16_t* reply = nullptr;
    int32_t rc = Send(&reply, text::Utf8ToUtf16(url).c_str(), 1, u"REF1", u"138", u"x");
    *text = text::Utf16ToUtf8(reply);
    TavrelFreeString(reply);
    return rc;
  }

  ScratchDir scratch_;
  std::string dir_;
  std::unique_ptr<GatewaySim> sim_;
};

TEST_F(TlsGatewayTest, AnUntrustedCertificateIsRefused) {
  std::string text;
  EXPECT_EQ(SendTo(sim_->Url(), &text), 2) << text;
  EXPECT_NE(text.find("certificate"), std::string::npos) << text;
}

TEST_F(TlsGatewayTest, TheCaFileMakesTheCertificateTrusted) {
  setenv("TAVREL_CA_FILE", (dir_ + "/cert.pem").c_str(), 1);
  std::string text;
  EXPECT_EQ(SendTo(sim_->Url(), &text), 0) << text;
  EXPECT_EQ(text.rfind("success;", 0), 0u) << text;
}

TEST_F(TlsGatewayTest, AHostNameTheCertificateDoesNotNameIsRefused) {
  setenv("TAVREL_CA_FILE", (dir_ + "/cert.pem").c_str(), 1);
  std::string url = sim_->Url();
  url.replace(url.find("127.0.0.1"), 9, "localhost");
  std::string text;
  EXPECT_EQ(SendTo(url, &text), 2) << text;
  EXPECT_NE(text.find("certificate"), std::string::npos) << text;
}

// A handshake the certificate fails is a call that reached nothing of the service.
TEST_F(TlsGatewayTest, AnUntrustedCertificateIsACallThatDeliveredNothing) {
  TavrelCallResult result{99, 99, 99};
  char16_t* reply = nullptr;
  int32_t rc = SendEx(&reply, nullptr, &result, text::Utf8ToUtf16(sim_->Url()).c_str(), 1, u"REF1",
                      u"138", u"x");
  std::string text = text::Utf16ToUtf8(reply);
  TavrelFreeString(reply);
  EXPECT_EQ(rc, 6) << text;
  EXPECT_EQ(result.HttpStatus, 0);
  EXPECT_EQ(result.RetryAfterSeconds, -1);
  EXPECT_EQ(result.RequestSent, 0);
}

// Handles and their connections are kept between calls: the CA file of one call must not stay
// with the handle for the next.
TEST_F(TlsGatewayTest, TheCaFileCountsPerCallOnAKeptHandle) {
  std::string text;
  setenv("TAVREL_CA_FILE", (dir_ + "/cert.pem").c_str(), 1);
  EXPECT_EQ(SendTo(sim_->Url(), &text), 0) << text;
  unsetenv("TAVREL_CA_FILE");
  EXPECT_EQ(SendTo(sim_->Url(), &text), 2) << text;
  EXPECT_NE(text.find("certificate"), std::string::npos) << text;
  setenv("TAVREL_CA_FILE", (dir_ + "/cert.pem").c_str(), 1);
  EXPECT_EQ(SendTo(sim_->Url(), &text), 0) << text;
}

// The network check leaves an https address as it stands, so a trusted https gateway answers.
TEST_F(TlsGatewayTest, TheNetworkCheckReachesAnHttpsAddress) {
  EXPECT_EQ(CheckNetwork(sim_->Url()), '2');  // not trusted yet
  setenv("TAVREL_CA_FILE", (dir_ + "/cert.pem").c_str(), 1);
  EXPECT_EQ(CheckNetwork(sim_->Url()), '1');
  EXPECT_EQ(CheckNetwork("  HTTPS://" + sim_->Url().substr(8)), '1');
}

}  // namespace
}  // namespace sptavrel::testing
