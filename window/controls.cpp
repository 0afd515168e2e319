// The platform-neutral half of the window layer: state kept in the objects, native work
// handed to the backend, and errors escaping a handler turned into the default error box.
#include "window/controls.h"

#include <algorithm>
#include <chrono>
#include <climits>

#include "purge/fs.h"
#include "window/application_text.h"
#include "window/native.h"

namespace folderpurge::ui {

TApplication* Application = nullptr;

void TStrings::Assign(NameList list) {
  list_ = std::move(list);
  owner_.marks_.clear();
  owner_.marks_.shrink_to_fit();
  native::ListChanged(owner_);
  owner_.SetTabStop(owner_.Description().tab_order >= 0 && !list_.lines.empty());
}

TListBox::TListBox(const ControlDescription& d) : TControl(d), Items(*this) {
  SetTabStop(false);  // empty: no native window yet, nothing to tell
}

std::string_view RowMarkSign(RowMark mark) {
  switch (mark) {
    case RowMark::none:
      return "";
    case RowMark::removed:
      return "√";
    case RowMark::left:
      return "▲";
    case RowMark::missing:
      return "○";
    case RowMark::not_a_folder:
      return "□";
    case RowMark::rejected:
      return "×";
    case RowMark::stopped:
      return "■";
  }
  return "";
}

void TListBox::SetMarks(std::size_t first, const std::vector<RowMark>& marks) {
  const std::size_t rows = Items.Count();
  if (first >= rows || marks.empty()) return;
  const std::size_t count = std::min(marks.size(), rows - first);
  if (marks_.size() < first + count) marks_.resize(first + count, RowMark::none);
  std::copy_n(marks.begin(), count, marks_.begin() + static_cast<std::ptrdiff_t>(first));
  if (Native()) native::MarksChanged(*this, first, count);
}

void TListBox::ClearMarks() {
  if (marks_.empty()) return;
  const std::size_t count = marks_.size();
  marks_.clear();
  marks_.shrink_to_fit();
  if (Native()) native::MarksChanged(*this, 0, count);
}

void TControl::SetHint(std::string hint) {
  if (hint == hint_) return;
  hint_ = std::move(hint);
  if (native_) native::HintChanged(*this);
}

void TControl::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  native::EnabledChanged(*this);
}

void TControl::SetCaption(std::string caption) {
  if (caption == caption_) return;
  caption_ = std::move(caption);
  native::CaptionChanged(*this);
}

void TControl::SetTabStop(bool tab_stop) {
  if (tab_stop == tab_stop_) return;
  tab_stop_ = tab_stop;
  if (native_) native::TabStopChanged(*this);
}

void RunHandler(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    Application->ShowException(e);
  } catch (...) {
    Application->ShowException(std::runtime_error("Unknown error"));
  }
}

void TButton::Click() {
  // A click that reaches a disabled button (a message posted before it was disabled, say)
  // starts nothing.
  if (!OnClick || !Enabled()) return;
  RunHandler([this] { OnClick(this); });
}

// What the work's thread and the deliveries queued for the window's thread share. The
// callbacks and the owner are touched on the window's thread only; the owner is cleared when
// it goes, so a delivery still queued then does nothing.
struct BackgroundWork::State {
  BackgroundWork* owner = nullptr;
  std::function<void(int)> on_progress;
  std::function<void(std::exception_ptr)> on_done;
  std::atomic<int> latest{0};
  std::atomic<int> last_sent{INT_MIN};  // INT_MIN: nothing reported yet
  std::atomic<bool> pending{false};     // a progress delivery waits in the queue
  std::exception_ptr error;             // written by the work's thread before it finishes
};

BackgroundWork::~BackgroundWork() {
  if (!state_) return;
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
  state_->owner = nullptr;
  state_->on_progress = nullptr;
  state_->on_done = nullptr;
}

bool BackgroundWork::Start(Work work, std::function<void(int)> on_progress,
                           std::function<void(std::exception_ptr)> on_done) {
  if (state_) return false;
  auto state = std::make_shared<State>();
  state->owner = this;
  state->on_progress = std::move(on_progress);
  state->on_done = std::move(on_done);
  state_ = state;  // before the thread starts: its reports read it
  try {
    StartThread(std::move(work));
  } catch (...) {
    state_.reset();
    throw;
  }
  return true;
}

void BackgroundWork::StartThread(Work work) {
  std::shared_ptr<State> state = state_;
  thread_ = std::jthread([state, work = std::move(work)](std::stop_token stop) {
    try {
      work(stop);
    } catch (...) {
      state->error = std::current_exception();
    }
    // The completion must reach the window, or its commands would stay disabled: a post
    // that fails (out of memory) is tried again until it goes or the window asks to stop.
    for (;;) {
      try {
        native::CallOnWindowThread([state] { Finish(state); });
        return;
      } catch (...) {
      }
      if (stop.stop_requested()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
}

void BackgroundWork::Report(int value) {
  State& state = *state_;
  state.latest.store(value);
  if (state.last_sent.exchange(value) == value) return;
  if (state.pending.exchange(true)) return;  // the queued delivery will read the latest
  try {
    native::CallOnWindowThread([s = state_] { Deliver(s); });
  } catch (...) {
    state.pending.store(false);  // not queued: the next value tries again
    state.last_sent.store(INT_MIN);
  }
}

void BackgroundWork::Deliver(const std::shared_ptr<State>& state) {
  state->pending.store(false);
  if (!state->owner || !state->on_progress) return;
  const int value = state->latest.load();
  RunHandler([&] { state->on_progress(value); });
}

void BackgroundWork::Finish(const std::shared_ptr<State>& state) {
  BackgroundWork* owner = state->owner;
  if (!owner) return;
  owner->thread_.join();  // the work has returned: this ends at once
  owner->state_.reset();
  state->owner = nullptr;
  auto on_progress = std::move(state->on_progress);
  auto on_done = std::move(state->on_done);
  // The last value is drawn before the completion runs (and its box comes up).
  if (on_progress && state->last_sent.load() != INT_MIN) {
    const int value = state->latest.load();
    RunHandler([&] { on_progress(value); });
  }
  if (on_done) RunHandler([&] { on_done(state->error); });
}

void BackgroundWork::RequestStop() {
  if (state_) thread_.request_stop();
}

void TProgressBar::SetPosition(int p) {
  position_ = p;
  native::PositionChanged(*this);
}

bool TOpenDialog::Execute(TForm& owner) { return native::ExecuteOpenDialog(*this, owner); }

bool TSaveDialog::Execute() { return native::ExecuteSaveDialog(*this); }

TTimer::~TTimer() {
  if (!enabled_) return;
  enabled_ = false;
  try {
    native::TimerChanged(*this);
  } catch (...) {
  }
}

void TTimer::SetInterval(unsigned milliseconds) {
  if (milliseconds == interval_) return;
  interval_ = milliseconds;
  if (enabled_) native::TimerChanged(*this);
}

void TTimer::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  native::TimerChanged(*this);
}

void TTimer::Tick() {
  if (!enabled_ || !OnTimer) return;
  RunHandler([this] { OnTimer(this); });
}

TForm::~TForm() = default;

void TForm::DropFiles(const std::vector<std::string>& paths) {
  if (!OnDropFiles) return;
  RunHandler([&] { OnDropFiles(this, paths); });
}

TButton* TForm::CancelButton() const {
  for (TControl* c : controls_) {
    if (c->Description().kind != ControlKind::button) continue;
    auto* button = static_cast<TButton*>(c);
    if (button->Cancel()) return button;
  }
  return nullptr;
}

void TApplication::Initialize() {
  Application = this;
  native::InitializeApplication();
}

void TApplication::Realize(TForm& f) { native::CreateFormWindow(f); }

int TApplication::Run() {
  if (!MainForm()) return 0;
  native::RunMessageLoop(*MainForm());
  return 0;
}

int TApplication::MessageBox(std::string_view text, std::string_view caption, unsigned flags) {
  return native::ShowMessageBox(text, caption, flags);
}

void TApplication::ReportBox(const ReportBoxDescription& box) { native::ShowReportBox(box); }

void TApplication::ShowException(const std::exception& e) {
  MessageBox(ExceptionBoxText(e.what()), Title(), kMbIconError);
}

std::string TApplication::Title() const {
  std::error_code ec;
  const std::string file_name = fs::RunningExecutable(ec).file_name;
  return TitleFromExecutableName(file_name.empty() ? "folderpurge" : file_name, &native::LowerCase);
}

}  // namespace folderpurge::ui
