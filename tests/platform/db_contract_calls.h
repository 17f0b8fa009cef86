// The host database's procedures called as the workers call them, through the data-access layer:
// the same procedure names, parameter names, types and sizes. Shared by the contract tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/db/db.h"

namespace sptavrel::db {

using Rows = std::vector<std::vector<std::string>>;

// Who a fetch is made for. The database takes address, child pipe and worker number together with
// the session's sptavrel.instance as one holder, so two default values name the same holder, and
// changing ip or thread is enough to make another. The instance is not kept here: it belongs to
// the connection.
struct Holder {
  std::string ip = "10.0.0.1";
  int64_t child = 1;
  int thread = 1;
  // The carriers wanted, each number followed by a comma: "0,1," leaves out carrier 2.
  std::string segment = "0,1,2,";
};

// Binds the fetch's parameters without opening it, for tests that read more columns than the
// serial. The child pipe and the thread go as text, the row count as an integer. Pipe 44 is the
// one the tests queue their rows under.
inline void BindFetch(StoredProc& proc, const Holder& h, int rowcnt = 500) {
  proc.CreateParameter("p_pipe", DataType::String, 10, "44");
  proc.CreateParameter("p_childPipe", DataType::String, 10, std::to_string(h.child));
  proc.CreateParameter("p_clientip", DataType::String, 50, h.ip);
  proc.CreateParameter("p_ThreadNo", DataType::String, 10, std::to_string(h.thread));
  proc.CreateParameter("p_segment", DataType::String, 10, h.segment);
  proc.CreateParameter("p_rowcnt", DataType::Integer, 20, std::to_string(rowcnt));
  proc.CreateParameter("p_mms", DataType::String, 10, "0");
  proc.CreateParameter("p_specifypipe", DataType::String, 10, "0");
}

// Returns the serials in the order the database hands them, empty if there are none. This is no
// plain read: the rows handed are leased to h, and a refused holder comes out as a DbError.
inline std::vector<std::string> Fetch(Connection& c, const Holder& h, int rowcnt = 500) {
  StoredProc proc(&c, "pkg_sms_send.getUnsendSms");
  BindFetch(proc, h, rowcnt);
  proc.Open();
  std::vector<std::string> serials;
  for (; !proc.Eof(); proc.Next()) serials.push_back(proc.FieldAsString("l_serialno"));
  return serials;
}

// One sent segment as the archive records it. The defaults describe a message of one segment,
// accepted and waiting for its delivery report; serial has no default and must be set.
struct Segment {
  std::string serial;
  int64_t order = 1;
  // "1" marks the message's last segment, whose archiving takes the row off the queue unless the
  // message is stranded; "0" leaves it queued.
  std::string del = "1";
  std::string content = "hi";
  std::string spseq = "REF1";
  std::string status = "0";
  std::string cause;
  // The same mark Unsigned asks for; a segment archived with another code is not listed as
  // waiting.
  std::string rptcode = "-99999-";
};

// Serial and order identify the record, so a repeat with the same reference is accepted and
// another reference is refused with a DbError. Pipe and mobile are not passed: the procedure takes
// them from the queued row.
inline void Archive(Connection& c, const Segment& s) {
  StoredProc proc(&c, "pkg_sms_send.sendArchive");
  proc.CreateParameter("p_del", DataType::String, 10, s.del);
  proc.CreateParameter("p_serial", DataType::String, 20, s.serial);
  proc.CreateParameter("p_sendserial", DataType::String, 10, "0");
  proc.CreateParameter("p_order", DataType::Integer, 10, std::to_string(s.order));
  proc.CreateParameter("p_content", DataType::String, 2000, s.content);
  proc.CreateParameter("p_user", DataType::String, 50, "operator");
  proc.CreateParameter("p_serialmode", DataType::Integer, 10, "0");
  proc.CreateParameter("p_serialresidual", DataType::Integer, 10, "0");
  proc.CreateParameter("p_spseqint", DataType::Integer, 10, "0");
  proc.CreateParameter("p_spseqstr", DataType::String, 100, s.spseq);
  proc.CreateParameter("p_adcontent", DataType::String, 4000, "");
  proc.CreateParameter("p_splitcount", DataType::Integer, 10, "1");
  proc.CreateParameter("p_spstatus", DataType::String, 10, s.status);
  proc.CreateParameter("p_casue", DataType::String, 200, s.cause);
  proc.CreateParameter("p_sprptcode", DataType::String, 50, s.rptcode);
  proc.ExecProc();
}

// Returns {l_sendserial, c_spseq1} for a page of segments waiting for a report. Calling it changes
// what the next call returns, because the segments handed out are put off to a later poll.
inline Rows Unsigned(Connection& c, int inday, const std::string& pipe = "44") {
  StoredProc proc(&c, "pkg_sms_send.GetUnsignStatusSMS");
  proc.CreateParameter("p_pipe", DataType::String, 10, pipe);
  proc.CreateParameter("p_rptcode", DataType::String, 20, "-99999-");
  proc.CreateParameter("p_inday", DataType::Integer, 10, std::to_string(inday));
  proc.Open();
  Rows rows;
  for (; !proc.Eof(); proc.Next()) {
    rows.push_back({proc.FieldAsString("l_sendserial"), proc.FieldAsString("c_spseq1")});
  }
  return rows;
}

// The package is a parameter because both uplink packages have this procedure. The error code goes
// empty, so the code recorded follows from the status.
inline void DoFail(Connection& c, const std::string& package, const std::string& sendserial,
                   const std::string& status, const std::string& pipeno = "44") {
  StoredProc proc(&c, package + ".doFail_tavrel");
  proc.CreateParameter("p_sendserial", DataType::String, 50, sendserial);
  proc.CreateParameter("p_spstatus", DataType::String, 10, status);
  proc.CreateParameter("p_reporttime", DataType::String, 20, "");
  proc.CreateParameter("p_errorCode", DataType::String, 20, "");
  proc.CreateParameter("p_errormsg", DataType::String, 20, "");
  proc.CreateParameter("p_pipeno", DataType::String, 10, pipeno);
  proc.ExecProc();
}

// (l_order, c_content) of the message's archived segments.
inline Rows ArchivedSegments(Connection& c, const std::string& serial) {
  StoredProc proc(&c, "pkg_sms_send.getArchivedSegments");
  proc.CreateParameter("p_serial", DataType::String, 20, serial);
  proc.Open();
  Rows rows;
  for (; !proc.Eof(); proc.Next()) {
    rows.push_back({proc.FieldAsString("l_order"), proc.FieldAsString("c_content")});
  }
  return rows;
}

// Takes the message out of the fetches but keeps its queue row, with the cause, for the operator.
inline void Strand(Connection& c, const std::string& serial, const std::string& cause) {
  StoredProc proc(&c, "pkg_sms_send.strandSms");
  proc.CreateParameter("p_serial", DataType::String, 20, serial);
  proc.CreateParameter("p_cause", DataType::String, 200, cause);
  proc.ExecProc();
}

// Loads db/ again into a database, file by file in name order, as an upgrade does.
// REQUIRES: SPTAVREL_SOURCE_DIR defined for the test.
inline ::testing::AssertionResult LoadPackages(const std::string& conninfo) {
  // Two settings make a bad file fail the load: ON_ERROR_STOP has psql exit with an error at the
  // first failing statement, and set -e then ends the loop before the next file. -X keeps a user's
  // psqlrc out of it.
  std::string cmd = "set -e; for f in $(ls " SPTAVREL_SOURCE_DIR
                    "/db/*.sql | sort); do PGOPTIONS='-c client_min_messages=warning' "
                    "psql -X -q -v ON_ERROR_STOP=1 -d \"" +
                    conninfo + "\" -f \"$f\" >/dev/null; done";
  if (std::system(cmd.c_str()) == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << cmd;
}

}  // namespace sptavrel::db
