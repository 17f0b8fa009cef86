// The host ABI: the objects the host owns and hands to the plug-in through THostContext.
// The host program and the plug-in include this one definition; neither compiles another layout.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/db/db.h"

// Bumped whenever a layout below changes; the plug-in refuses a context of another version.
#define SPTAVREL_HOST_INTERFACE_VERSION 2

// One entry of the host's display queue. Created by a log writer; from the moment it is queued
// it belongs to the host, which shows and frees it.
struct TLogContent {
  uint32_t Color = 0;  // 0x00BBGGRR: 255 red for errors, 32768 green for information
  std::string Text;    // "[yyyy-mm-dd hh:mm:ss] " + message, no line end
};

// A list guarded by its own lock: lock, add, unlock.
struct TDisplayQueue {
  std::mutex Lock;
  std::deque<std::unique_ptr<TLogContent>> Items;  // guarded by Lock
};

// The file part of the host's log. Fields are guarded by TServiceLog::FileLock (the writers of
// both sides take it; see src/common/service_log.h for the order of the locks).
struct TLogFile {
  std::string Folder;        // no trailing slash
  bool OpenFailed = false;   // set when a file could not be opened
  int Handle = -1;           // file descriptor; below 0: no file open
  bool FixedName = true;     // current file always SmsService.log
  bool Daily = true;         // roll at a change of day; else at MaxLines
  std::string CurrentDay;    // "yyyymmdd" of the current file (daily mode)
  int32_t MaxLines = 100000;
  int32_t LineCount = 0;
};

struct TServiceLog {
  TDisplayQueue DisplayQueue;
  std::mutex FileLock;
  TLogFile LogFile;
};

// The signed-in user.
struct TOperator {
  std::string LoginName;
};

// The host's data module: its open connection. Workers copy only conn->ConnectionString().
struct TdmCall {
  sptavrel::db::Connection* conn = nullptr;
  void* skinList = nullptr;  // no skins on this platform; kept for the layout's sake
};

// One advert that may be appended to a message.
struct TAdvertItem {
  std::u16string AdText;
  std::string EndDate;  // "yyyy-mm-dd"; empty: no end
};

// The host's content settings; the plug-in only reads them, and the host does not change them
// while workers run.
struct TContentSettings {
  int32_t SegmentLength = 70;
  bool ExactCut = false;
  std::string MobilePrefixes;
  std::string UnicomPrefixes;
  std::string TelecomPrefixes;
  bool Numbering = false;
  std::u16string NumberingPattern;
  std::vector<TAdvertItem> Adverts;
};

// The host context whose address the start exports, the version check and the dialog receive.
// The plug-in never creates, changes or frees it.
struct THostContext {
  uint32_t InterfaceVersion = SPTAVREL_HOST_INTERFACE_VERSION;
  TOperator* Operator = nullptr;
  TdmCall* DataModule = nullptr;
  TServiceLog* Log = nullptr;
  TContentSettings* ContentSettings = nullptr;
  std::string UplinkSelector;  // "1": pkg_sms_up_base; anything else: pkg_sms_up
  // What becomes of a segment whose gateway call was cut off by the end of the process, its
  // outcome unknown: false archives it as failed, true sends it once more (a repeat is then
  // possible, a loss is not).
  bool InDoubtResend = false;
};
