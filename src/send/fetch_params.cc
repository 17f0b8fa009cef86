/*
 * Builds the parameter list for a worker's batch fetch out of its request, with fixed values for
 * what the worker does not choose.
 */
#include "src/send/fetch_params.h"

#include "src/common/db_params.h"
#include "src/contracts/host_database.h"

namespace sptavrel {
namespace {

db::Parameter Text(const char* name, int size, std::string value) {
  return InputParam(name, db::DataType::String, size, std::move(value));
}

}  // namespace

// Numbers travel as text, even p_rowcnt, which is declared Integer. Keep the entries in the
// procedure's order.
std::vector<db::Parameter> UnsendSmsParams(const FetchRequest& request) {
  return {
      Text("p_pipe", 10, kChannelPipe),
      Text("p_childPipe", 10, std::to_string(request.PipeNo)),
      Text("p_clientip", 50, request.ClientIp),
      Text("p_ThreadNo", 10, std::to_string(request.ThreadNo)),
      Text("p_segment", 10, request.CarrierList),
      InputParam("p_rowcnt", db::DataType::Integer, 20, std::to_string(request.RowCount)),
      Text("p_mms", 10, "0"),
      Text("p_specifypipe", 10, "0"),
  };
}

}  // namespace sptavrel
