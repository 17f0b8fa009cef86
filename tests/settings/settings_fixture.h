// A configuration store on a real Tavrel.ini in a temporary folder, with helpers to fill it.
#pragma once

#include <stdlib.h>

#include <memory>
#include <string>

#include "src/config/tavrel_config.h"
#include "tests/fixtures/log_fixture.h"

namespace sptavrel::testing {

class StoreFixture {
 public:
  StoreFixture() : ini_(dir_.Path() + "/Tavrel.ini") {
    // The password is protected with a key of this test's own.
    setenv("SPTAVREL_KEYFILE", (dir_.Path() + "/machine.key").c_str(), 1);
    setenv("SPTAVREL_HOME", dir_.Path().c_str(), 1);
    config_ = std::make_unique<TTavrelConfig>(ini_);
  }

  TTavrelConfig& Config() { return *config_; }
  const std::string& Ini() const { return ini_; }
  const std::string& Folder() const { return dir_.Path(); }
  std::string IniText() const { return ReadFile(ini_); }

  // A pipe that passes every check of the dialog.
  TTavrelSetItem* AddPipe(int32_t no, const std::string& name) {
    TTavrelSetItem* item = config_->Sets.Add();
    item->PipeNo = no;
    item->PipeName.set(name);
    item->DownWebAddresss.set("http://127.0.0.1:9/tavrel");
    item->UseSendThread = true;
    item->UseStatusThread = true;
    item->UseReceiveThread = true;
    item->ProcessFail = true;
    item->SendThreadCnt = 2;
    item->UseLong = 1;
    item->SendMobile = true;
    item->FetchMaxCnt = 300;
    item->FetchPauseSecond = 30;
    item->StatusPauseMinute = 20;
    item->InDay = 3;
    item->UserName.set("user" + std::to_string(no));
    item->Password.set("secret" + std::to_string(no));
    return item;
  }

  // The store as the library would read it from the file now.
  std::unique_ptr<TTavrelConfig> Reload() const { return std::make_unique<TTavrelConfig>(ini_); }

 private:
  TempDir dir_;
  std::string ini_;
  std::unique_ptr<TTavrelConfig> config_;
};

}  // namespace sptavrel::testing
