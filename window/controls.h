// Our small window layer: an application object, a form, and the few controls the program
// uses (list box with its Items, button, label, progress bar, open-file dialog), plus the
// message box. Platform-neutral: a backend (win32/ or qt/, picked by build target) creates
// the native window from a form's description and keeps it in step, through native.h.
//
// Texts here are UTF-8; list lines are kept as read (bytes) with the list's encoding.
#pragma once

#include <atomic>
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
  int tab_order;         // -1: not a tab stop
  std::string caption;   // label and button captions
  int item_height = 0;   // list box
  int min = 0, max = 0;  // progress bar range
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
  explicit TControl(const ControlDescription& d) : description_(d) {}
  const ControlDescription& Description() const { return description_; }
  NativeControl* Native() const { return native_.get(); }
  void SetNative(NativePtr n) { native_ = std::move(n); }
  // A disabled control takes no input: a button's click does nothing.
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);

 private:
  ControlDescription description_;
  NativePtr native_;
  bool enabled_ = true;
};

class TListBox;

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

class TListBox : public TControl {
 public:
  explicit TListBox(const ControlDescription& d) : TControl(d), Items(*this) {}
  TStrings Items;
};

class TButton : public TControl {
 public:
  using TControl::TControl;
  TNotifyEvent OnClick;
  void Click();  // runs OnClick when enabled; an error escaping it goes to the default error box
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

class TForm : public TObject {
 public:
  explicit TForm(FormDescription d) : description_(std::move(d)) {}
  ~TForm() override;
  const FormDescription& Description() const { return description_; }
  const std::vector<TControl*>& Controls() const { return controls_; }
  NativeControl* Native() const { return native_.get(); }
  void SetNative(NativePtr n) { native_ = std::move(n); }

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
