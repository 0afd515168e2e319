// TForm1: the form description as data, and the two commands.
#include "window/Unit1.h"

#include <memory>

#include "purge/errors.h"
#include "purge/fs.h"
#include "purge/purge_run.h"
#include "window/native.h"
#include "window/report_text.h"

namespace folderpurge::ui {

TForm1* Form1 = nullptr;

const FormDescription& Form1Description() {
  static const FormDescription d{
      .name = "Form1",
      .caption = "Form1",
      .left = 314,
      .top = 164,
      .width = 495,
      .height = 328,
      .font_name = "MS Shell Dlg 2",
      .font_height = -11,
      .pixels_per_inch = 96,
      .controls =
          {
              {.name = "Label1",
               .kind = ControlKind::label,
               .left = 232,
               .top = 208,
               .width = 28,
               .height = 13,
               .tab_order = -1,
               .caption = "进度:"},
              {.name = "lst_dir",
               .kind = ControlKind::list_box,
               .left = 16,
               .top = 24,
               .width = 193,
               .height = 257,
               .tab_order = 0,
               .caption = "",
               .item_height = 13},
              {.name = "Button1",
               .kind = ControlKind::button,
               .left = 232,
               .top = 24,
               .width = 169,
               .height = 57,
               .tab_order = 1,
               .caption = "导入文件名"},
              {.name = "Button2",
               .kind = ControlKind::button,
               .left = 232,
               .top = 112,
               .width = 169,
               .height = 65,
               .tab_order = 2,
               .caption = "删除目录及文件"},
              {.name = "ProgressBar1",
               .kind = ControlKind::progress_bar,
               .left = 232,
               .top = 232,
               .width = 241,
               .height = 16,
               .tab_order = 3,
               .caption = "",
               .item_height = 0,
               .min = 0,
               .max = 100,
               .tab_stop = false},  // nothing to act on: Tab passes it by
              // Beneath the bar: during a run the entries removed so far and the line in
              // progress, after it the totals.
              {.name = "Label2",
               .kind = ControlKind::label,
               .left = 232,
               .top = 256,
               .width = 241,
               .height = 13,
               .tab_order = -1,
               .caption = ""},
          },
  };
  return d;
}

TForm1::TForm1() : TForm(Form1Description()) {
  Label1 = Create<TLabel>("Label1");
  lst_dir = Create<TListBox>("lst_dir");
  Button1 = Create<TButton>("Button1");
  Button2 = Create<TButton>("Button2");
  ProgressBar1 = Create<TProgressBar>("ProgressBar1");
  Label2 = Create<TLabel>("Label2");
  dlgOpen1 = &open_dialog_;
  Button1->OnClick = [this](TObject* s) { Button1Click(s); };
  Button2->OnClick = [this](TObject* s) { Button2Click(s); };
  if (!Form1) Form1 = this;
}

std::string TForm1::BaseFolder() const {
  if (!base_folder_.empty()) return base_folder_;
  std::error_code ec;
  return fs::RunningExecutable(ec).folder;
}

namespace {

// "Cannot open file "%s". %s" with the system's message stripped of trailing blanks and
// full stops.
std::string OpenErrorText(const std::string& path, const std::error_code& ec) {
  std::string reason = ErrorText(ec);
  while (!reason.empty() &&
         (reason.back() == '.' || static_cast<unsigned char>(reason.back()) <= ' '))
    reason.pop_back();
  return "Cannot open file \"" + path + "\". " + reason;
}

}  // namespace

void TForm1::Button1Click(TObject*) {
  if (!dlgOpen1->Execute(*this)) return;
  std::string bytes;
  if (std::error_code ec = fs::ReadWholeFile(dlgOpen1->FileName, bytes))
    throw EFOpenError(OpenErrorText(dlgOpen1->FileName, ec));
  lst_dir->Items.Assign(ParseNameList(bytes));
  Application->MessageBox(kImportedText, kNoticeTitle, kMbIconInformation);
}

void TForm1::SetCommandsEnabled(bool enabled) {
  Button1->SetEnabled(enabled);
  Button2->SetEnabled(enabled);
}

void TForm1::Button2Click(TObject*) {
  if (purge_run_.Running()) return;
  // The run works on its own copy: nothing it reads belongs to a control.
  auto list = std::make_shared<const NameList>(lst_dir->Items.List());
  const TextEncoding encoding = lst_dir->Items.Encoding();
  auto base = std::make_shared<const std::string>(BaseFolder());
  auto report = std::make_shared<PurgeReport>();
  SetCommandsEnabled(false);
  try {
    purge_run_.Start(
        [this, list, base, report](std::stop_token stop) {
          PurgeOptions options;
          options.stop = std::move(stop);
          options.keep = KeptLines::not_gone;  // what the closing box names
          *report = RunPurge(
              *list, *base, [this](int p) { purge_run_.Report(p); }, options);
        },
        [this](int position) { ProgressBar1->SetPosition(position); },
        [this, report, encoding](std::exception_ptr error) {
          SetCommandsEnabled(true);
          if (error) std::rethrow_exception(error);
          ShowRunEnd(*report, encoding);
        });
  } catch (...) {
    SetCommandsEnabled(true);
    throw;
  }
}

void TForm1::ShowRunEnd(const PurgeReport& report, TextEncoding encoding) {
  if (report.AllDone()) {
    Application->MessageBox(kDeletedText, kNoticeTitle, kMbIconInformation);
    return;
  }
  Application->MessageBox(BuildReportText(report,
                                          [encoding](std::string_view line) {
                                            return native::DisplayText(line, encoding);
                                          }),
                          kNoticeTitle, kMbIconWarning);
}

}  // namespace folderpurge::ui
