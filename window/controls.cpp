// The platform-neutral half of the window layer: state kept in the objects, native work
// handed to the backend, and errors escaping a handler turned into the default error box.
#include "window/controls.h"

#include "window/native.h"
#include "window/report_text.h"

namespace folderpurge::ui {

TApplication* Application = nullptr;

void TStrings::Assign(NameList list) {
  list_ = std::move(list);
  native::ListChanged(owner_);
}

void TButton::Click() {
  if (!OnClick) return;
  try {
    OnClick(this);
  } catch (const std::exception& e) {
    Application->ShowException(e);
  } catch (...) {
    Application->ShowException(std::runtime_error("Unknown error"));
  }
}

void TProgressBar::SetPosition(int p) {
  position_ = p;
  native::PositionChanged(*this);
}

bool TOpenDialog::Execute(TForm& owner) { return native::ExecuteOpenDialog(*this, owner); }

TForm::~TForm() = default;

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

void TApplication::ShowException(const std::exception& e) {
  MessageBox(ExceptionBoxText(e.what()), Title(), kMbIconError);
}

std::string TApplication::Title() const {
  return TitleFromExecutableName(native::ExecutableFileName());
}

}  // namespace folderpurge::ui
