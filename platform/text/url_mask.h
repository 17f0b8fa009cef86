// Credentials in addresses kept out of what is shown: a gateway address may carry a user and a
// password (http://user:secret@host/tavrel), and addresses reach the banner, `smshost check`,
// `stats`, error texts and the log.
#pragma once

#include <string>
#include <string_view>

namespace sptavrel::text {

// `text` with the password of every address in it replaced by "***": "http://user:***@host/t".
// An address is what follows "://" up to the first '/', '?', '#', blank, quote or end; its
// credentials are what comes before its last '@'. Without a ':' in them they are all masked
// ("https://***@host", a token). A text without "://" and without blanks is taken as one address
// without its scheme ("user:***@host:8080/t"). Everything else stays as it stands.
std::string MaskUrlCredentials(std::string_view text);

}  // namespace sptavrel::text
