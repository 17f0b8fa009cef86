// Stateless helpers shared by the workers and the dialog.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/db/db.h"
#include "platform/env/env.h"

namespace sptavrel {

struct TEncrypt {
  // 32 lowercase hexadecimal digits of the MD5 of the text's bytes.
  static std::string MD5Digest(std::string_view text);
};

struct TMobileMgr {
  static uint8_t CarrierFlags(bool mobile, bool unicom, bool telecom);
  static bool HasCarrier(uint8_t flags, int kind);
};

struct TStringMgr {
  // Dotted IPv4 address of this computer; SPTAVREL_CLIENT_IP overrides it; "" when unknown.
  static std::string GetLocalIP();
};

struct TDBMgr {
  // c_value of tsms_parameter for the item (bound as a parameter), or the default. An error
  // while opening the query reaches the caller.
  static std::string GetParameter(db::Connection& connection, std::string_view item,
                                  std::string_view default_value);
};

struct TDBErrorType {
  // True when the message names a lost database connection.
  static bool IsConnectionLost(std::string_view message);
};

// '1' the address answers, '2' it does not, '3' no network at all. Never throws.
char CheckNetwork(std::string_view address, Env& env = DefaultEnv());

}  // namespace sptavrel
