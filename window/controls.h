// Our small window layer: an application object, a form, and the few controls the program
// uses (list box with its Items, button, label, progress bar, open-file and save-file
// dialogs, a timer), plus the message box and the report box. Platform-neutral: a backend
// (win32/ or qt/, picked by build target) creates the native window from a form's
// description and keeps it in step, through native.h.
//
// Texts here are UTF-8; list lines are kept as read (bytes) with the list's encoding. Paths
// are the platform's path text (UTF-8 on Windows, the bytes of the name on Linux).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "purge/name_list.h"

namespace folderpurge::ui {

struct NativeControl;  // a backend's own per-control data
struct NativeDeleter {
  void operator()(NativeControl* n) const;
};
using NativePtr = std::unique_ptr<NativeControl, NativeDeleter>;

class TObject {
 public:
  virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* sender)>;

enum class ControlKind { label, list_box, button, progress_bar };

// One control's entry in a form description, in 96-dpi pixels.
struct ControlDescription {
  std::string name;
  ControlKind kind;
  int left, top, width, height;
  int tab_order;         // place in the Tab order; -1: not in it
  std::string caption;   // label and button captions
  int item_height = 0;   // list box
  int min = 0, max = 0;  // progress bar range
  bool tab_stop = true;  // with a tab order: whether Tab stops at it (TControl::TabStop)
};

struct FormDescription {
  std::string name;
  std::string caption;
  int left, top, width, height;  // outer size
  std::string font_name;
  int font_height;  // negative: character height in pixels
  int pixels_per_inch;
  std::vector<ControlDescription> controls;  // in creation order
};

class TForm;

class TControl : public TObject {
 public:
  explicit TControl(const ControlDescription& d)
      : description_(d), caption_(d.caption), tab_stop_(d.tab_order >= 0 && d.tab_stop) {}
  const ControlDescription& Description() const { return description_; }
  NativeControl* Native() const { return native_.get(); }
  void SetNative(NativePtr n) { native_ = std::move(n); }
  // A disabled control takes no input: a button's click does nothing.
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  // The caption shown now: the description's until set. A label shows it on one line, cut
  // with "…" at its end where it is wider than the label.
  const std::string& Caption() const { return caption_; }
  void SetCaption(std::string caption);
  // Whether Tab stops at the control: the description's (never without a tab order) until set.
  // The backend builds the control from this, not from the description. Tab moves through
  // the tab stops in the description's tab order.
  bool TabStop() const { return tab_stop_; }
  void SetTabStop(bool tab_stop);
  // The control's tooltip, shown while the pointer rests on it: none while empty. A label
  // whose caption is cut to its width gives its whole text here.
  const std::string& Hint() const { return hint_; }
  void SetHint(std::string hint);

 private:
  ControlDescription description_;
  NativePtr native_;
  std::string caption_;
  std::string hint_;
  bool enabled_ = true;
  bool tab_stop_;
};

class TListBox;

// What a preview or a run says of a list row's line: shown before the row's text as a sign
// (so that it does not rest on colour alone), with the row's tooltip giving its words.
enum class RowMark : std::uint8_t { none, removed, left, missing, not_a_folder, rejected, stopped };

// The sign a row shows for its mark, "" for none: characters every Chinese font holds, the
// same on both platforms.
std::string_view RowMarkSign(RowMark mark);

// The list box's lines. Replacing them redraws the list once.
class TStrings {
 public:
  explicit TStrings(TListBox& owner) : owner_(owner) {}
  std::size_t Count() const { return list_.lines.size(); }
  const std::string& operator[](std::size_t i) const { return list_.lines[i]; }
  const std::vector<std::string>& Lines() const { return list_.lines; }
  TextEncoding Encoding() const { return list_.encoding; }
  // The list as read, with the lines that did not decode, for the run.
  const NameList& List() const { return list_; }
  void Assign(NameList list);  // replaces every line, one redraw

 private:
  TListBox& owner_;
  NameList list_;
};

// An empty list has nothing to act on and shows no focus: it is a tab stop only while it
// holds lines (and its description makes it one).
class TListBox : public TControl {
 public:
  explicit TListBox(const ControlDescription& d);
  TStrings Items;

  // Row `row`'s mark: none until set, and none again for every row when the lines are
  // replaced.
  RowMark Mark(std::size_t row) const { return row < marks_.size() ? marks_[row] : RowMark::none; }
  // Sets the marks of the rows from `first` on, one per element (rows past the last line are
  // ignored), and redraws those rows once.
  void SetMarks(std::size_t first, const std::vector<RowMark>& marks);
  // Every row back to none, one redraw.
  void ClearMarks();
  // The words of a row's tooltip, asked on the window's thread when the pointer rests on the
  // row: "" (or no function) for none. So the list holds no text per row beside its lines.
  std::function<std::string(std::size_t row)> OnRowTip;

 private:
  friend class TStrings;
  std::vector<RowMark> marks_;  // grown as marks are set; empty while none is
};

class TButton : public TControl {
 public:
  using TControl::TControl;
  TNotifyEvent OnClick;
  void Click();  // runs OnClick when enabled; an error escaping it goes to the default error box
  // Esc in the form (with no box up) clicks the form's cancel button, when it is enabled. The
  // backend looks for it when Esc comes; setting it needs no native call.
  bool Cancel() const { return cancel_; }
  void SetCancel(bool cancel) { cancel_ = cancel; }

 private:
  bool cancel_ = false;
};

class TLabel : public TControl {
 public:
  using TControl::TControl;
};

class TProgressBar : public TControl {
 public:
  using TControl::TControl;
  int Position() const { return position_; }
  void SetPosition(int p);  // drawn at once; a value above the maximum shows a full bar

 private:
  int position_ = 0;
};

// The open-file dialog. FileName is the last chosen path, offered again next time.
class TOpenDialog : public TObject {
 public:
  std::string Filter = "*.txt|*.txt";
  int FilterIndex = 1;
  std::string FileName;
  bool Execute(TForm& owner);  // true and FileName set when the user confirms
};

// The save-file dialog: opens in InitialDir (a folder's path text, with or without its
// trailing separator; empty: the platform's choice) offering FileName (a bare name, or a
// full path) under the filter (as TOpenDialog's); asks before an existing file is replaced.
// Modal over the window active on the window's thread: the report box when one of its
// buttons runs it, else the main form.
class TSaveDialog : public TObject {
 public:
  std::string Filter = "*.txt|*.txt";
  int FilterIndex = 1;
  std::string InitialDir;
  std::string FileName;
  bool Execute();  // true and FileName set to the chosen full path when the user confirms
};

// A periodic call on the window's thread. While enabled, OnTimer runs about every Interval
// milliseconds from the message loop (or a modal box's); ticks that fall due while one is
// still running are dropped, not queued. No tick comes once it is disabled or destroyed.
class TTimer : public TObject {
 public:
  TTimer() = default;
  TTimer(const TTimer&) = delete;
  TTimer& operator=(const TTimer&) = delete;
  ~TTimer() override;  // disables it
  unsigned Interval() const { return interval_; }
  void SetInterval(unsigned milliseconds);  // restarts the period when enabled
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  TNotifyEvent OnTimer;
  // From the backend, on the window's thread: runs OnTimer, an error escaping it going to the
  // default error box. Does nothing while disabled.
  void Tick();

 private:
  unsigned interval_ = 100;
  bool enabled_ = false;
};

// Files dropped onto a form: their full paths (files and folders alike, as the system gives
// them, in the order it gives them).
using TDropFilesEvent = std::function<void(TObject* sender, const std::vector<std::string>& paths)>;

class TForm : public TObject {
 public:
  explicit TForm(FormDescription d) : description_(std::move(d)) {}
  ~TForm() override;
  const FormDescription& Description() const { return description_; }
  const std::vector<TControl*>& Controls() const { return controls_; }
  NativeControl* Native() const { return native_.get(); }
  void SetNative(NativePtr n) { native_ = std::move(n); }

  // Set before the form's window is built, the form takes files dropped onto it, anywhere on
  // the window or its controls (Win32: WM_DROPFILES; Qt: drops of local files); the backend
  // then calls DropFiles on the window's thread. Drops onto a window that a box disables
  // never come.
  TDropFilesEvent OnDropFiles;
  // Runs OnDropFiles; an error escaping it goes to the default error box.
  void DropFiles(const std::vector<std::string>& paths);
  // The button Esc clicks (TButton::Cancel), or null.
  TButton* CancelButton() const;

 protected:
  // Creates every control of the description, in order; T is the control's class.
  template <class T>
  T* Create(const std::string& name) {
    for (const auto& c : description_.controls) {
      if (c.name == name) {
        owned_.push_back(std::make_unique<T>(c));
        controls_.push_back(static_cast<TControl*>(owned_.back().get()));
        return static_cast<T*>(owned_.back().get());
      }
    }
    return nullptr;
  }

 private:
  FormDescription description_;
  std::vector<std::unique_ptr<TObject>> owned_;
  std::vector<TControl*> controls_;
  NativePtr native_;
};

// Message-box flags, as the Windows call takes them.
constexpr unsigned kMbIconError = 0x10;
constexpr unsigned kMbIconWarning = 0x30;
constexpr unsigned kMbIconInformation = 0x40;

// The bounds within which a report box's summary keeps itself (ReportBoxDescription), so that
// the box fits on a 1,024 x 600 screen whatever the report: lines, and columns per line (a
// wide character, as Chinese ones, counting two).
constexpr int kReportSummaryMaxLines = 20;
constexpr int kReportSummaryMaxColumns = 72;

// A box that ends a piece of work with everything it has to say: the icon, a short summary
// beside it, a read-only text with every detail beneath, and a row of buttons (the actions in
// order, then 确定). As the message boxes: modal, owned by the application, every other
// window of the program disabled while it is up, centred on the monitor of the window active
// when it comes, and then the previous active window and focus restored.
//
// What each backend builds from it:
// - The whole box lies within the work area of that monitor, whatever the texts: the summary
//   (which keeps within kReportSummaryMaxLines lines of kReportSummaryMaxColumns columns)
//   shown whole, in plain text; the details take the box's width and the height left (at
//   least about eight lines), at most a width and height that keep the box on a 1,024 x 600
//   work area.
// - The details: plain text, read-only, lines separated by line feeds, shown from their
//   first line, every line whole (scrolling sideways, or wrapped), scrolling up and down,
//   selectable with mouse and keyboard; Ctrl+C copies the selection, Ctrl+A selects all.
// - Keyboard: Tab moves through the details and the buttons; 确定 is the default button
//   (Enter), and Esc closes the box as it does; the focus starts on 确定.
// - An action's button runs `run` on the window's thread, the box staying up; an error
//   escaping it goes to the default error box. A box or dialog the action opens (message box,
//   save dialog) is modal over the report box.
struct ReportBoxAction {
  std::string caption;
  std::function<void()> run;
};

struct ReportBoxDescription {
  std::string caption;                   // the title
  unsigned icon = kMbIconWarning;        // one of the kMbIcon flags
  std::string summary;                   // beside the icon
  std::string details;                   // beneath
  std::vector<ReportBoxAction> actions;  // left of 确定
};

class TApplication {
 public:
  void Initialize();
  // Creates the form and builds its native window; the first becomes the main form.
  template <class F>
  F* CreateForm() {
    forms_.push_back(std::make_unique<F>());
    F* f = static_cast<F*>(forms_.back().get());
    Realize(*f);
    return f;
  }
  int Run();  // shows the main form and dispatches messages until it closes; returns 0
  TForm* MainForm() const { return forms_.empty() ? nullptr : forms_.front().get(); }

  // Modal box owned by the application, the other windows disabled while it is up.
  int MessageBox(std::string_view text, std::string_view caption, unsigned flags);
  // The report box (ReportBoxDescription); returns when it is closed.
  void ReportBox(const ReportBoxDescription& box);
  // The default error box for an error that escaped a handler.
  void ShowException(const std::exception& e);
  // The executable's name without folder, cut at the first ".", every character after the
  // first in lower case: "Folderpurge" for FolderPurge.exe, "folderpurge" for folderpurge.exe.
  std::string Title() const;

 private:
  void Realize(TForm& f);
  std::vector<std::unique_ptr<TForm>> forms_;
};

extern TApplication* Application;

// Runs a piece of the window's own work; an error escaping it goes to the default error box.
void RunHandler(const std::function<void()>& handler);

// Long work off the window's thread. The work runs on a thread of its own and may report a
// progress value from there; the window's thread receives the latest value only (at most one
// delivery waits in its queue, and an unchanged value is not sent again, however fast the
// values come). After the work has returned, the window's thread gets the last value, then
// the completion with the error that escaped the work, if any. The work must not touch any
// control. One run at a time.
class BackgroundWork {
 public:
  using Work = std::function<void(std::stop_token stop)>;
  BackgroundWork() = default;
  BackgroundWork(const BackgroundWork&) = delete;
  BackgroundWork& operator=(const BackgroundWork&) = delete;
  // Requests the stop and waits for the work: nothing is delivered after this.
  ~BackgroundWork();

  // Starts `work` on a new thread; false (and nothing started) while a run is under way.
  bool Start(Work work, std::function<void(int value)> on_progress,
             std::function<void(std::exception_ptr error)> on_done);
  bool Running() const { return state_ != nullptr; }
  // From the window's thread: asks the work to stop (its stop token), without waiting for it;
  // the completion still comes. Nothing while no run is under way.
  void RequestStop();
  // From the work's thread: the latest progress value.
  void Report(int value);

 private:
  struct State;
  void StartThread(Work work);
  static void Deliver(const std::shared_ptr<State>& state);
  static void Finish(const std::shared_ptr<State>& state);
  std::shared_ptr<State> state_;
  std::jthread thread_;
};

// The error raised when a file cannot be opened for loading.
class EFOpenError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace folderpurge::ui
