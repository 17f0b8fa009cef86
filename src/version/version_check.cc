#include "src/version/version_check.h"

#include <optional>
#include <stdexcept>
#include <string>

#include "platform/db/db.h"
#include "src/common/current_error.h"
#include "src/common/service_log.h"
#include "src/settings/message_box.h"
#include "src/status/uplink_package.h"
#include "src/version/version_info.h"

namespace sptavrel {
namespace {

constexpr const char* kSendPackage = "pkg_sms_send";

// One command on the host's own connection, reused for both packages and detached at the end.
class PublishedDates {
 public:
  explicit PublishedDates(db::Connection* conn) : conn_(conn), proc_(conn) {}
  ~PublishedDates() {
    proc_.Close();
    proc_.SetConnection(nullptr);
  }

  std::string Read(const std::string& package) {
    if (conn_ == nullptr) throw std::runtime_error("the host context has no database connection");
    proc_.Close();
    proc_.SetProcName(package + ".GetPublishedDate");
    proc_.ClearParameters();
    proc_.CreateParameter("p_publishedDate", db::DataType::String, 50, "", db::Direction::Output);
    proc_.ExecProc();
    std::optional<std::string> date = proc_.ParamValue("p_publishedDate");
    // Nothing was read, so a NULL is reported like any other failure to read the date.
    if (!date) throw std::runtime_error("p_publishedDate is NULL");
    return *date;
  }

 private:
  db::Connection* conn_;
  db::StoredProc proc_;
};

// Byte-wise: a dash sorts before every digit, so "2014-06-26" is older than "20140626".
bool OlderThan(const std::string& date, const char* lowest) { return date < lowest; }

// The date of the package, or nullopt after the message box and the log line of a failed read.
std::optional<std::string> ReadOrReport(THostContext* host, PublishedDates& dates,
                                        const std::string& package) {
  try {
    return dates.Read(package);
  } catch (...) {
    std::string text =
        Format("获取%s包的版本信息出错：%s", package.c_str(), CurrentErrorMessage().c_str());
    CurrentMessageBox().Show(text, "提示", false, host->Log);
    LogError(host->Log, text);
    return std::nullopt;
  }
}

bool SendPackageRecent(THostContext* host, PublishedDates& dates) {
  std::optional<std::string> date = ReadOrReport(host, dates, kSendPackage);
  if (!date) return false;
  if (!OlderThan(*date, kLowestSendDate)) return true;
  LogError(host->Log,
           Format("SPTavrel.dll(%s)要求pkg_sms_send的版本为%s当前pkg_sms_send的版本为%s,不能运行!",
                  kLibraryVersion, kLowestSendDate, date->c_str()));
  return false;
}

bool UplinkPackageRecent(THostContext* host, PublishedDates& dates) {
  std::string package = UplinkPackage(host->UplinkSelector);
  std::optional<std::string> date = ReadOrReport(host, dates, package);
  if (!date) return false;
  if (!OlderThan(*date, kLowestUplinkDate)) return true;
  LogError(host->Log,
           Format("SPTavrel.dll(%s)要求%s的版本为%s，当前%s的版本为%s，不能运行！", kLibraryVersion,
                  package.c_str(), kLowestUplinkDate, package.c_str(), date->c_str()));
  return false;
}

}  // namespace

bool CheckTavrelVersion(uintptr_t window, THostContext* host) {
  SetHostWindow(window);  // not restored: later boxes of the library belong to the host's window
  if (host == nullptr || host->InterfaceVersion != SPTAVREL_HOST_INTERFACE_VERSION) return false;
  PublishedDates dates(host->DataModule != nullptr ? host->DataModule->conn : nullptr);
  return SendPackageRecent(host, dates) && UplinkPackageRecent(host, dates);
}

}  // namespace sptavrel
