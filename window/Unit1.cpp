// TForm1: the form description as data, and the two commands.
#include "window/Unit1.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <new>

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

namespace {

// A line's report as the closing box shows it: the line as display text.
LineReport ShownLine(const LineReport& line) {
  LineReport shown = line;
  // An ambiguous line keeps its bytes: the box names it by both its readings.
  if (line.reason == PurgeErrc::ambiguous_line) return shown;
  shown.trimmed = native::DisplayText(line.trimmed, line.reading);
  shown.reading = TextEncoding::utf8;
  return shown;
}

}  // namespace

// What a run shares between its own thread and the window's: the counters the label reads as
// the run goes, and what the closing box tells once it has ended.
struct TForm1::RunState {
  std::shared_ptr<const NameList> list;
  std::atomic<std::uint64_t> entries_removed{0};
  std::atomic<std::size_t> lines_done{0};  // list lines done, blank ones included
  // Written by the run's thread, read by the window's once the run has ended.
  RunOutcome outcome;
  std::string report;  // the runner's report of every line

  // From the run, for each non-blank line's report as it comes (in list order).
  void Add(const LineReport& line) {
    report += ReportLine(line, false);
    ++outcome.lines;
    outcome.freed += line.freed;
    if (line.status == LineStatus::removed || line.status == LineStatus::missing) {
      ++outcome.done;
      return;
    }
    outcome.stopped = outcome.stopped || StopCutShort(line);
    outcome.not_done.push_back(ShownLine(line));
  }
};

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
  OnDropFiles = [this](TObject* s, const std::vector<std::string>& paths) {
    FormDropFiles(s, paths);
  };
  progress_timer_.SetInterval(100);  // at most ten times a second
  progress_timer_.OnTimer = [this](TObject*) { ShowProgress(); };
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

// The folder part of a path, with its separator; empty when it has none.
std::string FolderOf(const std::string& path) {
  std::size_t cut = path.size();
  while (cut > 0 && !fs::IsSeparator(path[cut - 1])) --cut;
  return path.substr(0, cut);
}

}  // namespace

void TForm1::LoadList(const std::string& path, std::string bytes, std::error_code read_error) {
  dlgOpen1->FileName = path;  // offered again next time, as a path chosen in the dialog
  if (read_error) throw EFOpenError(OpenErrorText(path, read_error));
  // A list the program cannot hold goes to the error box; the list shown stays as it was.
  try {
    lst_dir->Items.Assign(ParseNameList(bytes));
  } catch (const std::bad_alloc&) {
    throw EFOpenError("not enough memory for the list");
  }
  Application->MessageBox(kImportedText, kNoticeTitle, kMbIconInformation);
}

void TForm1::Button1Click(TObject*) {
  if (!dlgOpen1->Execute(*this)) return;
  std::string bytes;
  const std::error_code ec = fs::ReadWholeFile(dlgOpen1->FileName, bytes);
  LoadList(dlgOpen1->FileName, std::move(bytes), ec);
}

void TForm1::FormDropFiles(TObject*, const std::vector<std::string>& paths) {
  if (Running()) return;
  std::string bytes;
  std::error_code ec;
  if (paths.size() == 1) ec = fs::ReadWholeFile(paths.front(), bytes);
  // Several files, or a folder (or a fifo, a device): no list, said as a drop of the wrong
  // thing rather than as a file that failed to open.
  if (paths.size() != 1 || ec == PurgeErrc::not_a_regular_file) {
    Application->MessageBox(kDropOneListText, Application->Title(), kMbIconError);
    return;
  }
  LoadList(paths.front(), std::move(bytes), ec);
}

void TForm1::SetRunning(bool running) {
  Button1->SetEnabled(!running);
  Button2->SetCaption(running ? kStopCaption : kDeleteCaption);
  Button2->SetCancel(running);
  progress_timer_.SetEnabled(running);
}

void TForm1::ShowProgress() {
  if (!run_) return;
  const NameList& list = *run_->list;
  // The line in progress: the first non-blank one not yet done.
  std::string line;
  const std::size_t done = run_->lines_done.load();
  for (std::size_t i = done; i < list.lines.size() && i < done + 64; ++i) {
    const std::string_view trimmed = Trim(list.lines[i]);
    if (trimmed.empty()) continue;
    line = native::DisplayText(trimmed, list.encoding);
    break;
  }
  Label2->SetCaption(ProgressLabelText(run_->entries_removed.load(), line));
}

void TForm1::Button2Click(TObject*) {
  if (purge_run_.Running()) {
    purge_run_.RequestStop();  // the run ends soon, and its closing box tells what it did
    return;
  }
  // The run works on its own copy: nothing it reads belongs to a control.
  auto run = std::make_shared<RunState>();
  run->list = std::make_shared<const NameList>(lst_dir->Items.List());
  auto base = std::make_shared<const std::string>(BaseFolder());
  run_ = run;
  SetRunning(true);
  ShowProgress();
  try {
    purge_run_.Start(
        [this, run, base](std::stop_token stop) {
          PurgeOptions options;
          options.stop = std::move(stop);
          options.keep = KeptLines::none;  // each line comes through on_report
          options.remove.removed_counter = &run->entries_removed;
          options.on_line_done = [&run](std::size_t done) { run->lines_done.store(done); };
          options.on_report = [&run](const LineReport& line) { run->Add(line); };
          RunPurge(
              *run->list, *base, [this](int p) { purge_run_.Report(p); }, options);
          run->outcome.entries_removed = run->entries_removed.load();
        },
        [this](int position) { ProgressBar1->SetPosition(position); },
        [this, run](std::exception_ptr error) {
          SetRunning(false);
          if (error) {
            Label2->SetCaption("");
            std::rethrow_exception(error);
          }
          Label2->SetCaption(TotalsLabelText(run->outcome));
          ShowRunEnd(*run);
        });
  } catch (...) {
    SetRunning(false);
    throw;
  }
}

void TForm1::ShowRunEnd(const RunState& run) {
  if (run.outcome.not_done.empty()) {
    Application->MessageBox(DeletedText(run.outcome), kNoticeTitle, kMbIconInformation);
    return;
  }
  ReportBoxDescription box;
  box.caption = kNoticeTitle;
  box.icon = kMbIconWarning;
  box.summary = BuildReportSummary(run.outcome);
  box.details = BuildReportDetails(run.outcome);
  const std::string& report = run.report;
  box.actions = {
      {kCopyCaption, [&report] { native::SetClipboardText(report); }},
      {kSaveCaption, [this, &report] { SaveReport(report); }},
  };
  Application->ReportBox(box);
}

void TForm1::SaveReport(const std::string& report) {
  save_dialog_.InitialDir = FolderOf(dlgOpen1->FileName);  // the list's folder
  save_dialog_.FileName = kReportFileName;
  if (!save_dialog_.Execute()) return;
  const std::string& path = save_dialog_.FileName;
  if (std::error_code ec = fs::WriteWholeFile(path, native::PlainTextFile(report))) {
    Application->MessageBox(SaveFailedText(path, ErrorText(ec)), kNoticeTitle, kMbIconError);
    return;
  }
  Application->MessageBox(SavedText(path), kNoticeTitle, kMbIconInformation);
}

}  // namespace folderpurge::ui
