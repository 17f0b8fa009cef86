/*
 * Drives the pipe settings dialog on copies of the configured pipes, so that nothing reaches the
 * store before OK. Opening it copies each store item into records_, whose order matches the view's
 * list, and shown_ points at the record the controls currently display. Each change of selection
 * first saves the controls into that record and then shows the next one. OK saves once more,
 * checks all records, writes them to the store, removes the pipes no longer listed and saves the
 * configuration. The handlers run inside Guarded, which turns exceptions into the view's error
 * box.
 */
#include "src/settings/settings_logic.h"

#include <stdexcept>

#include "platform/text/text.h"
#include "src/common/service_log.h"
#include "src/common/untpub.h"
#include "src/contracts/tavrel_calls.h"
#include "src/contracts/tavrel_gateway.h"

namespace sptavrel {
namespace {

constexpr char kHint[] = "提示";

// Virtual keys of the four arrows (left, up, right, down).
constexpr int kVkLeft = 37;
constexpr int kVkDown = 40;

// Every handler shows an error that leaves it in the framework's error box, never throws.
template <typename F>
void Guarded(TSettingsView* view, F&& body) {
  // With a null view the error is dropped silently; the body itself still runs, so it must not
  // rely on this check for its own use of the view.
  try {
    body();
  } catch (const std::exception& e) {
    if (view) view->ShowError(e.what());
  } catch (...) {
    if (view) view->ShowError("unknown error");
  }
}

// Text that does not parse as a 32-bit integer yields the fallback, so a mistyped number does not
// stop a save.
int32_t NumberOr(const std::string& trimmed, int32_t fallback) {
  return text::ParseInt32(trimmed).value_or(fallback);
}

struct CarrierRadios {
  TCheckId normal;
  TCheckId long_message;
};
// Carrier kinds 0 mobile, 1 unicom, 2 telecom.
constexpr CarrierRadios kCarrierRadios[3] = {{TCheckId::srbMNormal, TCheckId::srbMLong},
                                             {TCheckId::srbUNormal, TCheckId::srbULong},
                                             {TCheckId::srbTNormal, TCheckId::srbTLong}};

// "/etc/sms/a.ini" gives "/etc/sms" and a bare "a.ini" gives ".". A file in the root gives an
// empty string, which still works when "/name" is appended to it.
std::string Folder(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

}  // namespace

// Mirror of ApplyRecord: a setting must be copied in both. One missing here would come back from
// the dialog with the record's default and overwrite the stored value on OK.
TPipeSet RecordOf(const TTavrelSetItem& item) {
  TPipeSet r;
  r.PipeNo = item.PipeNo.load();
  r.PipeName = item.PipeName.get();
  r.DownWebAddresss = item.DownWebAddresss.get();
  r.UseSendThread = item.UseSendThread.load();
  r.UseReceiveThread = item.UseReceiveThread.load();
  r.UseStatusThread = item.UseStatusThread.load();
  r.ProcessFail = item.ProcessFail.load();
  r.SendThreadCnt = item.SendThreadCnt.load();
  r.UseLong = item.UseLong.load();
  r.SendMobile = item.SendMobile.load();
  r.SendUnicom = item.SendUnicom.load();
  r.SendTelecom = item.SendTelecom.load();
  r.FetchMaxCnt = item.FetchMaxCnt.load();
  r.FetchPauseSecond = item.FetchPauseSecond.load();
  r.StatusPauseMinute = item.StatusPauseMinute.load();
  r.InDay = item.InDay.load();
  r.UserName = item.UserName.get();
  r.Password = item.Password.get();
  return r;
}

void ApplyRecord(const TPipeSet& r, TTavrelSetItem& item) {
  item.PipeNo.store(r.PipeNo);
  item.PipeName.set(r.PipeName);
  item.DownWebAddresss.set(r.DownWebAddresss);
  item.UseSendThread.store(r.UseSendThread);
  item.UseReceiveThread.store(r.UseReceiveThread);
  item.UseStatusThread.store(r.UseStatusThread);
  item.ProcessFail.store(r.ProcessFail);
  item.SendThreadCnt.store(r.SendThreadCnt);
  item.UseLong.store(r.UseLong);
  item.SendMobile.store(r.SendMobile);
  item.SendUnicom.store(r.SendUnicom);
  item.SendTelecom.store(r.SendTelecom);
  item.FetchMaxCnt.store(r.FetchMaxCnt);
  item.FetchPauseSecond.store(r.FetchPauseSecond);
  item.StatusPauseMinute.store(r.StatusPauseMinute);
  item.InDay.store(r.InDay);
  item.UserName.set(r.UserName);
  item.Password.set(r.Password);
}

std::string PipeListText(const TPipeSet& record) {
  return Format("Tavrel通道[%d]-%s", record.PipeNo, record.PipeName.c_str());
}

TTavrelSetLogic::TTavrelSetLogic(TTavrelConfig& config, THostContext* host,
                                 GatewayFactory make_gateway)
    : config_(config), host_(host), make_gateway_(std::move(make_gateway)) {
  // An empty factory selects the real gateway; the time-outs are read from the environment anew
  // for each gateway made.
  if (!make_gateway_)
    make_gateway_ = [](GatewayCredentials credentials) {
      return MakeTavrelGateway(std::move(credentials), GatewayTimeoutsFromEnvironment());
    };
}

TTavrelSetLogic::~TTavrelSetLogic() = default;

void TTavrelSetLogic::Open(TSettingsView* view) {
  // The view is kept as a plain pointer and used by the handlers until Close, so it has to live
  // that long. It is set before Guarded so that a failed load can be shown.
  view_ = view;
  shown_ = nullptr;
  Guarded(view_, [&] { LoadPipeList(); });
}

void TTavrelSetLogic::Close() {
  shown_ = nullptr;
  view_ = nullptr;
}

// An index outside the list, such as -1 for no selection, gives nullptr; callers use this as their
// test for a selection.
const TPipeSet* TTavrelSetLogic::Record(int index) const {
  if (index < 0 || index >= static_cast<int>(records_.size())) return nullptr;
  return records_[index].get();
}

std::string TTavrelSetLogic::IconFile() const { return Folder(TavrelIniPath()) + "/mvico.ico"; }

void TTavrelSetLogic::LoadPipeList() {
  view_->ClearItems();
  // Must be reset before the records are destroyed: ShowSelectedPipe below saves the controls into
  // shown_ first, which would otherwise be a write into a freed record.
  shown_ = nullptr;
  records_.clear();
  for (TTavrelSetItem* item : config_.Sets.Snapshot())
    AddEntry(std::make_unique<TPipeSet>(RecordOf(*item)));
  if (!records_.empty()) view_->SetItemIndex(0);
  ShowSelectedPipe();
}

// The list line and the record are added together, which keeps view index and records_ index the
// same. The records are held by pointer, so shown_ stays valid when the vector grows.
void TTavrelSetLogic::AddEntry(std::unique_ptr<TPipeSet> record) {
  view_->AddItem(PipeListText(*record));
  records_.push_back(std::move(record));
}

void TTavrelSetLogic::ClearControls() {
  for (int e = 0; e < kEditCount; ++e) {
    auto id = static_cast<TEditId>(e);
    // The balance field belongs to no record and is left as it is.
    if (id != TEditId::edtReserve) view_->SetText(id, "");
  }
  for (int c = 0; c < kCheckCount; ++c) view_->SetChecked(static_cast<TCheckId>(c), false);
}

void TTavrelSetLogic::ShowRecord(const TPipeSet& r) {
  view_->SetText(TEditId::edtWebAddress, r.DownWebAddresss);
  view_->SetText(TEditId::edtPipeName, r.PipeName);
  view_->SetText(TEditId::edtPipeNo, std::to_string(r.PipeNo));
  view_->SetText(TEditId::edtSendThreadCnt, std::to_string(r.SendThreadCnt));
  view_->SetText(TEditId::edtUserName, r.UserName);
  view_->SetText(TEditId::edtFetchMaxCnt, std::to_string(r.FetchMaxCnt));
  view_->SetText(TEditId::edtPassword, r.Password);
  view_->SetText(TEditId::edtFetchPauseSecond, std::to_string(r.FetchPauseSecond));
  view_->SetText(TEditId::edtInDay, std::to_string(r.InDay));
  view_->SetText(TEditId::edtStatusPauseMinute, std::to_string(r.StatusPauseMinute));
  view_->SetChecked(TCheckId::ckbSendToMobile, r.SendMobile);
  view_->SetChecked(TCheckId::ckbSendToUnicom, r.SendUnicom);
  view_->SetChecked(TCheckId::ckbSendToTelecom, r.SendTelecom);
  view_->SetChecked(TCheckId::ckbUseSendThread, r.UseSendThread);
  view_->SetChecked(TCheckId::ckbUseReceiveThread, r.UseReceiveThread);
  view_->SetChecked(TCheckId::ckbUseStatusThread, r.UseStatusThread);
  for (int kind = 0; kind < 3; ++kind) {
    // UseLong packs one flag per carrier kind. Both radios of a pair are set, so neither keeps the
    // state of the pipe shown before.
    bool long_message = TMobileMgr::HasCarrier(r.UseLong, kind);
    view_->SetChecked(kCarrierRadios[kind].long_message, long_message);
    view_->SetChecked(kCarrierRadios[kind].normal, !long_message);
  }
}

void TTavrelSetLogic::ShowSelectedPipe() {
  int index = view_->ItemIndex();
  if (Record(index) == nullptr) {
    // The emptied controls belong to no pipe: what they held is kept in the record shown until
    // now, which is then let go, so that no later save can empty it.
    SaveShownPipe();
    shown_ = nullptr;
    ClearControls();
    return;
  }
  // The controls still hold the previous pipe's edits, so they are saved before ShowRecord
  // overwrites them. Selecting the same pipe again saves it and shows the saved values.
  SaveShownPipe();
  shown_ = records_[index].get();
  ShowRecord(*shown_);
}

// Copies the controls, with texts trimmed, into the record shown; without one it does nothing. An
// unreadable number usually keeps the record's old value, but the thread count falls back to 1 and
// the fetch size to 500: "abc" as thread count turns a 4 into 1, while "abc" for InDay leaves a 7
// as it was.
void TTavrelSetLogic::SaveShownPipe() {
  if (shown_ == nullptr) return;
  auto edit = [&](TEditId id) { return text::Trim(view_->Text(id)); };
  auto check = [&](TCheckId id) { return view_->Checked(id); };
  TPipeSet& r = *shown_;
  r.PipeNo = NumberOr(edit(TEditId::edtPipeNo), r.PipeNo);
  r.PipeName = edit(TEditId::edtPipeName);
  r.DownWebAddresss = edit(TEditId::edtWebAddress);
  r.UserName = edit(TEditId::edtUserName);
  r.Password = edit(TEditId::edtPassword);
  r.UseSendThread = check(TCheckId::ckbUseSendThread);
  r.UseReceiveThread = check(TCheckId::ckbUseReceiveThread);
  r.UseStatusThread = check(TCheckId::ckbUseStatusThread);
  r.SendMobile = check(TCheckId::ckbSendToMobile);
  r.SendUnicom = check(TCheckId::ckbSendToUnicom);
  r.SendTelecom = check(TCheckId::ckbSendToTelecom);
  r.SendThreadCnt = NumberOr(edit(TEditId::edtSendThreadCnt), 1);
  r.FetchMaxCnt = NumberOr(edit(TEditId::edtFetchMaxCnt), 500);
  r.FetchPauseSecond = NumberOr(edit(TEditId::edtFetchPauseSecond), r.FetchPauseSecond);
  r.StatusPauseMinute = NumberOr(edit(TEditId::edtStatusPauseMinute), r.StatusPauseMinute);
  r.InDay = NumberOr(edit(TEditId::edtInDay), r.InDay);
  // Only the long-message radios are read; the normal ones are their opposite and carry nothing
  // more.
  r.UseLong = TMobileMgr::CarrierFlags(check(TCheckId::srbMLong), check(TCheckId::srbULong),
                                       check(TCheckId::srbTLong));
}

// Finds the smallest positive number not in the list: with 1, 2 and 4 it gives 3. Only the
// dialog's records count, so the number of a pipe just deleted here can be given out again, and OK
// then writes the new pipe into the old store item.
int32_t TTavrelSetLogic::NextPipeNo() const {
  for (int32_t n = 1;; ++n)
    if (!ListCarries(n)) return n;
}

bool TTavrelSetLogic::ListCarries(int32_t pipe_no) const {
  for (const auto& r : records_)
    if (r->PipeNo == pipe_no) return true;
  return false;
}

void TTavrelSetLogic::lstPipeListClick() {
  Guarded(view_, [&] { ShowSelectedPipe(); });
}

void TTavrelSetLogic::lstPipeListKeyDown(int virtual_key) {
  // The bounds are inclusive, 37 to 40; other keys leave the selection and the controls alone.
  if (virtual_key < kVkLeft || virtual_key > kVkDown) return;
  Guarded(view_, [&] { ShowSelectedPipe(); });
}

void TTavrelSetLogic::btnAddClick() {
  Guarded(view_, [&] {
    // This inner handler shows a failed add in a hint box; what is not a std::exception goes on to
    // Guarded.
    try {
      auto r = std::make_unique<TPipeSet>();
      r->PipeNo = NextPipeNo();
      r->PipeName = "Tavrel通道" + std::to_string(r->PipeNo);
      r->SendThreadCnt = 1;
      r->SendMobile = r->SendUnicom = r->SendTelecom = true;
      r->FetchMaxCnt = 500;
      r->FetchPauseSecond = 10;
      r->StatusPauseMinute = 60;
      r->InDay = 7;
      AddEntry(std::move(r));
      // The new entry is the last one. ShowSelectedPipe then saves the edits of the pipe shown so
      // far before it displays the new one.
      view_->SetItemIndex(view_->ItemCount() - 1);
      ShowSelectedPipe();
    } catch (const std::exception& e) {
      view_->MessageBox(e.what(), kHint, false);
    }
  });
}

void TTavrelSetLogic::btnDeleteClick() {
  Guarded(view_, [&] {
    int i = view_->ItemIndex();
    // Without a selection there is nothing to name or remove.
    if (records_.empty() || Record(i) == nullptr) return;
    if (!view_->AskYesNo(Format("确实要删除通道[%s]吗？", records_[i]->PipeName.c_str()))) return;
    // A deleted pipe's edits are not saved: shown_ is let go before the record is erased, or
    // ShowSelectedPipe would save into freed memory.
    if (shown_ == records_[i].get()) shown_ = nullptr;
    view_->DeleteItem(i);
    records_.erase(records_.begin() + i);
    // Selects the entry before the deleted one, or the new first entry if the first was deleted.
    // Of three pipes, deleting index 2 selects 1 and deleting index 0 selects 0; deleting the only
    // pipe gives -1, which clears the controls.
    view_->SetItemIndex(i == 0 && !records_.empty() ? 0 : i - 1);
    ShowSelectedPipe();
  });
}

// Collects the gaps of all pipes into one message instead of stopping at the first. The address is
// required only of a pipe that sends, the user name and password of each pipe.
bool TTavrelSetLogic::CheckRequiredPipeFields() {
  std::string lines;
  for (const auto& r : records_) {
    std::vector<const char*> missing;
    if (r->UseSendThread && text::Trim(r->DownWebAddresss).empty())
      missing.push_back("WebService地址");
    if (text::Trim(r->UserName).empty()) missing.push_back("用户名");
    if (text::Trim(r->Password).empty()) missing.push_back("密码");
    if (missing.empty()) continue;
    std::string joined;
    for (const char* caption : missing)
      joined += (joined.empty() ? "" : "、") + std::string(caption);
    lines += "\r\n\r\n" + Format("通道[%s]：%s", r->PipeName.c_str(), joined.c_str());
  }
  if (lines.empty()) return true;
  view_->MessageBox(text::Trim("以下通道的相关必填信息不能为空，请输入。" + lines), kHint, true);
  return false;
}

bool TTavrelSetLogic::CheckSendTypes() {
  for (size_t i = 0; i < records_.size(); ++i) {
    const TPipeSet& r = *records_[i];
    if (!r.UseSendThread || r.SendMobile || r.SendUnicom || r.SendTelecom) continue;
    // Brings the first offending pipe into view before the message, so the user sees the controls
    // to correct. Later pipes are checked on the next OK.
    view_->SetItemIndex(static_cast<int>(i));
    ShowSelectedPipe();
    view_->MessageBox("请先选择要发送的手机号码类型再启用发送短信功能！", kHint, true);
    return false;
  }
  return true;
}

void TTavrelSetLogic::btnOKClick() {
  Guarded(view_, [&] {
    // The checks below read the records, not the controls, so the edits on screen have to be saved
    // first.
    SaveShownPipe();
    // An empty list is accepted; OK then removes each pipe from the store that no worker holds.
    if (!records_.empty() && !CheckRequiredPipeFields()) return;
    if (!CheckSendTypes()) return;
    // Refused before anything changes, so the store is never left half applied.
    if (!CheckSingleLineTexts()) return;
    std::vector<std::string> held = HeldPipesToRemove();
    if (!held.empty()) return RefuseHeld(held);
    ApplyToStore();
    held = RemoveDroppedPipes();
    // Saved even when some pipes could not be removed: the records have already been applied to
    // the store. In that case the dialog stays open.
    config_.Save();
    // A worker that took a pipe between the check and the removal keeps it; say so.
    if (!held.empty()) return RefuseHeld(held);
    view_->CloseDialog(true);
  });
}

bool TTavrelSetLogic::CheckSingleLineTexts() {
  for (const auto& r : records_) {
    const std::pair<const char*, const std::string*> texts[] = {
        {"通道名称", &r->PipeName},
        {"WebService地址", &r->DownWebAddresss},
        {"用户名", &r->UserName},
        {"密码", &r->Password}};
    for (const auto& [caption, value] : texts) {
      if (value->find_first_of("\r\n") == std::string::npos) continue;
      view_->MessageBox(
          Format("通道[%s]的%s不能包含换行符，请修改。", r->PipeName.c_str(), caption), kHint,
          true);
      return false;
    }
  }
  return true;
}

// A pipe is to be removed when its store number is no longer in the list, which also happens when
// its number was edited. Changing pipe 2 to 5 makes 2 a removal, so OK is refused while a worker
// holds 2.
std::vector<std::string> TTavrelSetLogic::HeldPipesToRemove() const {
  std::vector<std::string> names;
  for (TTavrelSetItem* item : config_.Sets.Snapshot())
    if (!ListCarries(item->PipeNo.load()) && item->Holders.load() > 0)
      names.push_back(item->PipeName.get());
  return names;
}

void TTavrelSetLogic::ApplyToStore() {
  for (const auto& r : records_) {
    // Records are matched to store items by number alone. A known number updates its item in
    // place, so workers holding it keep the same object; a new number gets an added item, whose
    // number ApplyRecord fills in.
    TTavrelSetItem* item = config_.Sets.FindPipe(r->PipeNo);
    if (item == nullptr) item = config_.Sets.Add();
    ApplyRecord(*r, *item);
  }
}

std::vector<std::string> TTavrelSetLogic::RemoveDroppedPipes() {
  std::vector<std::string> held;
  // Runs from the end because a deletion moves the later items down: after deleting index 2,
  // indexes 1 and 0 still name the same items.
  for (int i = config_.Sets.Count() - 1; i >= 0; --i) {
    TTavrelSetItem* item = config_.Sets.Items(i);
    if (ListCarries(item->PipeNo.load())) continue;
    // The name is copied before Delete, since the item may not be used after a successful one.
    std::string name = item->PipeName.get();
    if (!config_.Sets.Delete(i)) held.push_back(name);
  }
  return held;
}

void TTavrelSetLogic::RefuseHeld(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& name : names) list += (list.empty() ? "" : "、") + name;
  view_->MessageBox(Format("通道[%s]正被运行中的发送或状态报告线程使用，不能删除，"
                           "请先停止这些线程再删除！",
                           list.c_str()),
                    kHint, true);
}

void TTavrelSetLogic::btnQueryClick() {
  Guarded(view_, [&] {
    // Reads the controls rather than the record, so an account can be tried before its edits are
    // saved; the query itself changes no record.
    std::string address = text::Trim(view_->Text(TEditId::edtWebAddress));
    std::string user = text::Trim(view_->Text(TEditId::edtUserName));
    std::string password = text::Trim(view_->Text(TEditId::edtPassword));
    if (address.empty() || user.empty() || password.empty())
      return view_->ShowMessage("WebService地址、用户名、密码不能为空，请输入！");
    try {
      QueryBalance(address, user, password);
    } catch (const std::exception& e) {
      std::string why = e.what();
      // Thrown on to Guarded, which shows the text in the error box. A message containing "Access
      // violation" is replaced by a hint to check the address; others are appended to the prefix.
      throw std::runtime_error(why.find("Access violation") != std::string::npos
                                   ? "查询出错，原因：WebService地址配置不正确！"
                                   : "查询出错，原因：" + why);
    }
  });
}

void TTavrelSetLogic::QueryBalance(const std::string& address, const std::string& user,
                                   const std::string& password) {
  Account account;
  try {
    account = make_gateway_({address, user, password})->SignIn();
  } catch (const SignInError& e) {
    if (e.Refused() && std::string_view(e.what()).empty()) return;  // the gateway said nothing
    // Other sign-in errors go back to btnQueryClick, which adds the prefix; the balance field
    // keeps its earlier text.
    throw;
  }
  view_->SetText(TEditId::edtReserve, account.Balance);
  view_->MessageBox("查询成功", kHint, true);
}

}  // namespace sptavrel
