// The behaviour of the pipe settings dialog, without Qt: the edit records, the list, the checks,
// applying the records to the configuration store on OK, and the balance query.
//
// Thread safety: one instance lives for one dialog run on the host's UI thread. It writes the
// store's items field by field (each field is atomic or a SharedText), so workers reading them
// from their threads see every field whole, old or new; it never removes an item a worker holds.
#pragma once

#include <sptavrel/host.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "src/config/tavrel_config.h"
#include "src/contracts/gateway.h"
#include "src/settings/settings_view.h"

namespace sptavrel {

// The dialog's edit record of one pipe; one per list entry.
struct TPipeSet {
  int32_t PipeNo = 0;
  std::string PipeName;
  std::string DownWebAddresss;
  bool UseSendThread = false;
  bool UseReceiveThread = false;
  bool UseStatusThread = false;
  bool ProcessFail = false;
  int32_t SendThreadCnt = 0;
  uint8_t UseLong = 0;
  bool SendMobile = false;
  bool SendUnicom = false;
  bool SendTelecom = false;
  int32_t FetchMaxCnt = 0;
  int32_t FetchPauseSecond = 0;
  int32_t StatusPauseMinute = 0;
  int32_t InDay = 0;
  std::string UserName;
  std::string Password;

  friend bool operator==(const TPipeSet&, const TPipeSet&) = default;
};

// The eighteen settings of a store item as a record, and back into a live item.
TPipeSet RecordOf(const TTavrelSetItem& item);
void ApplyRecord(const TPipeSet& record, TTavrelSetItem& item);

// "Tavrel通道[%d]-%s"
std::string PipeListText(const TPipeSet& record);

// The gateway the dialog's balance query signs in to, for what the dialog's fields hold.
using GatewayFactory = std::function<std::unique_ptr<Gateway>(GatewayCredentials)>;

class TTavrelSetLogic : public TSettingsController {
 public:
  // `config` and `host` are not owned and outlive the dialog; `make_gateway` defaults to the
  // Tavrel gateway with the environment's time-outs.
  TTavrelSetLogic(TTavrelConfig& config, THostContext* host, GatewayFactory make_gateway = {});
  ~TTavrelSetLogic() override;

  void Open(TSettingsView* view) override;
  void Close() override;
  void lstPipeListClick() override;
  void lstPipeListKeyDown(int virtual_key) override;
  void btnAddClick() override;
  void btnDeleteClick() override;
  void btnOKClick() override;
  void btnQueryClick() override;
  std::string IconFile() const override;

  void LoadPipeList();
  void ShowSelectedPipe();
  void SaveShownPipe();
  int32_t NextPipeNo() const;
  bool CheckRequiredPipeFields();
  bool CheckSendTypes();

  // For tests: the record of a list entry, the shown record (nullptr: none).
  const TPipeSet* Record(int index) const;
  const TPipeSet* Shown() const { return shown_; }

 private:
  void ClearControls();
  void ShowRecord(const TPipeSet& record);
  void AddEntry(std::unique_ptr<TPipeSet> record);
  // A pasted line break cannot stand on an INI line; refused before the store changes.
  bool CheckSingleLineTexts();
  // Store pipes that no list entry carries and that a running worker holds, by name.
  std::vector<std::string> HeldPipesToRemove() const;
  bool ListCarries(int32_t pipe_no) const;
  void ApplyToStore();
  // Removes the store pipes no entry carries; returns the names of those a worker still held.
  std::vector<std::string> RemoveDroppedPipes();
  void RefuseHeld(const std::vector<std::string>& names);
  // Steps 2 to 5 of the balance query; throws with the reply's or the call's message.
  void QueryBalance(const std::string& address, const std::string& user,
                    const std::string& password);

  TTavrelConfig& config_;
  THostContext* host_;
  GatewayFactory make_gateway_;
  TSettingsView* view_ = nullptr;
  // One record per list entry, in list order.
  std::vector<std::unique_ptr<TPipeSet>> records_;
  TPipeSet* shown_ = nullptr;  // one of records_, or nullptr
};

}  // namespace sptavrel
