#include <string>

#include "platform/text/text.h"
#include "src/config/tavrel_config.h"

namespace sptavrel {

std::string TavrelPipeText(const TTavrelSet& sets) {
  std::string text;
  for (const TTavrelSetItem* item : sets.Snapshot()) {
    // Every entry begins with its number, so the text so far is blank only while it is empty.
    if (!text.empty()) text += ';';
    std::string name = text::ReplaceAll(text::ReplaceAll(item->PipeName.get(), ",", ""), ";", "");
    text += std::to_string(item->PipeNo.load());
    text += ',';
    text += name;
  }
  return text;
}

}  // namespace sptavrel
