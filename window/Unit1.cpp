// TForm1: the form description as data, and the two commands.
#include "window/Unit1.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <optional>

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

// The rows' outcomes as a preview or a run reports its lines, gathered on its thread and
// taken by the window's in batches (by its timer, ten times a second), never one call per
// line: a batch is the marks of a stretch of rows and the words of their tooltips.
struct TForm1::RowFeed {
  struct Batch {
    std::size_t first = 0;       // the row of marks.front()
    std::vector<RowMark> marks;  // blank rows between reported ones: none
    RowWords words;
  };
  std::uint64_t generation = 0;  // the rows' generation it reports for

  // From the work's thread, for each non-blank line's report as it comes (in list order).
  void Add(const LineReport& line) {
    std::lock_guard lock(mutex_);
    if (batch_.marks.empty()) batch_.first = line.index;
    if (line.index >= batch_.first) batch_.marks.resize(line.index - batch_.first, RowMark::none);
    batch_.marks.push_back(MarkOf(line.status));
    batch_.words.Add(line);
    ++by_status_[static_cast<std::size_t>(line.status)];
    freed_ += line.freed;
  }
  // From the window's thread: what came since the last call.
  Batch Take() {
    Batch taken;
    std::lock_guard lock(mutex_);
    std::swap(taken, batch_);
    return taken;
  }
  std::array<std::size_t, 6> ByStatus() {
    std::lock_guard lock(mutex_);
    return by_status_;
  }
  std::uint64_t Freed() {
    std::lock_guard lock(mutex_);
    return freed_;
  }

 private:
  std::mutex mutex_;
  Batch batch_;
  std::array<std::size_t, 6> by_status_{};  // lines reported so far, by status
  std::uint64_t freed_ = 0;                 // the space of the lines reported so far, bytes
};

// What a preview shares between its own thread and the window's.
struct TForm1::PreviewState {
  std::shared_ptr<const NameList> list;
  std::atomic<std::uint64_t> entries{0};   // entries the lines judged would remove
  std::atomic<std::size_t> lines_done{0};  // list lines judged, blank ones included
  RowFeed feed;
  bool finished = false;  // window's thread: every line was judged, without stop or error
};

// What a run shares between its own thread and the window's: the counters the label reads as
// the run goes, and what the closing box tells once it has ended.
struct TForm1::RunState {
  std::shared_ptr<const NameList> list;
  std::atomic<std::uint64_t> entries_removed{0};
  std::atomic<std::size_t> lines_done{0};  // list lines done, blank ones included
  RowFeed feed;
  // Written by the run's thread, read by the window's once the run has ended.
  RunOutcome outcome;
  std::string report;  // the runner's report of every line

  // From the run, for each non-blank line's report as it comes (in list order).
  void Add(const LineReport& line) {
    feed.Add(line);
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
  preview_timer_.SetInterval(100);
  preview_timer_.OnTimer = [this](TObject*) { ShowPreview(); };
  lst_dir->OnRowTip = [this](std::size_t row) {
    return row_words_.Tip(row, lst_dir->Mark(row), rows_dry_);
  };
  if (!Form1) Form1 = this;
}

TForm1::~TForm1() {
  purge_run_.RequestStop();
  StopPreview();  // both stop side by side; the members wait for them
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
    NameList list = ParseNameList(bytes);
    StopPreview();  // of the list it replaces
    lst_dir->Items.Assign(std::move(list));
  } catch (const std::bad_alloc&) {
    throw EFOpenError("not enough memory for the list");
  }
  // Under way while the box is up.
  StartPreview();
  Application->MessageBox(kImportedText, kNoticeTitle, kMbIconInformation);
}

void TForm1::SetLabel2(std::string text) {
  Label2->SetHint(text);
  Label2->SetCaption(std::move(text));
}

void TForm1::TakeRows(RowFeed& feed, std::uint64_t generation) {
  RowFeed::Batch batch = feed.Take();
  if (generation != rows_generation_) return;
  row_words_.Append(std::move(batch.words));
  if (!batch.marks.empty()) lst_dir->SetMarks(batch.first, batch.marks);
}

void TForm1::StartPreview() {
  ++rows_generation_;
  row_words_.Clear();
  rows_dry_ = true;
  lst_dir->ClearMarks();
  preview_.reset();
  SetLabel2("");
  if (lst_dir->Items.Count() == 0) return;
  std::shared_ptr<PreviewState> preview;
  try {
    preview = std::make_shared<PreviewState>();
    preview->list = std::make_shared<const NameList>(lst_dir->Items.List());
    preview->feed.generation = rows_generation_;
    preview_work_ = std::make_unique<BackgroundWork>();
  } catch (const std::bad_alloc&) {
    return;  // no preview: the list is there, and the run does not need one
  }
  auto base = std::make_shared<const std::string>(BaseFolder());
  preview_ = preview;
  ShowPreview();
  try {
    // The runner's dry run, each line's report taken as it comes: the same code path.
    preview_work_->Start(
        [preview, base](std::stop_token stop) {
          PurgeOptions options;
          options.dry_run = true;
          options.stop = std::move(stop);
          options.keep = KeptLines::none;
          options.remove.removed_counter = &preview->entries;
          options.on_line_done = [&preview](std::size_t done) { preview->lines_done.store(done); };
          options.on_report = [&preview](const LineReport& line) { preview->feed.Add(line); };
          // No bar to move: no position is computed.
          RunPurge(*preview->list, *base, nullptr, options);
        },
        nullptr, [this, preview](std::exception_ptr error) { PreviewDone(preview, error); });
  } catch (...) {
    preview_.reset();
    SetLabel2("");
    return;  // as without memory: the run does not need a preview
  }
  preview_timer_.SetEnabled(true);
}

void TForm1::StopPreview() {
  preview_timer_.SetEnabled(false);
  if (!preview_work_) return;
  if (preview_work_->Running()) {
    preview_work_->RequestStop();
    // Its completion comes later and finds it here; a new preview need not wait for it.
    retired_previews_.push_back(std::move(preview_work_));
  }
  preview_work_.reset();
}

void TForm1::ShowPreview() {
  if (!preview_ || preview_->feed.generation != rows_generation_) return;
  PreviewState& preview = *preview_;
  TakeRows(preview.feed, preview.feed.generation);
  PreviewTally tally;
  tally.lines_done = preview.lines_done.load();
  tally.lines_total = preview.list->lines.size();
  tally.by_status = preview.feed.ByStatus();
  tally.entries = preview.entries.load();
  tally.freed = preview.feed.Freed();
  tally.done = preview.finished;
  SetLabel2(PreviewLabelText(tally));
}

void TForm1::PreviewDone(const std::shared_ptr<PreviewState>& preview, std::exception_ptr error) {
  // A preview asked to stop is done with: its BackgroundWork goes (it has returned).
  std::erase_if(retired_previews_, [](const auto& work) { return !work->Running(); });
  if (preview != preview_ || preview->feed.generation != rows_generation_) return;
  preview_timer_.SetEnabled(false);
  if (error) {
    // The list and the run do not need the preview: the label says it is not there.
    preview_.reset();
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      SetLabel2(std::string("无法预览：") + e.what());
    } catch (...) {
      SetLabel2("无法预览");
    }
    return;
  }
  preview->finished = true;
  ShowPreview();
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
  TakeRows(run_->feed, run_->feed.generation);
  const std::uint64_t removed = run_->entries_removed.load();
  if (run_expected_ > 0) {
    // The time left from the rate so far, once the run has gone long enough for one.
    const std::chrono::duration<double> gone = std::chrono::steady_clock::now() - run_start_;
    std::optional<double> left;
    // None once the run has removed all the preview found (the tree has grown since).
    if (gone.count() >= 1.0 && removed > 0 && removed < run_expected_) {
      const std::uint64_t to_go = run_expected_ - removed;
      left = static_cast<double>(to_go) * gone.count() / static_cast<double>(removed);
    }
    SetLabel2(TimeLeftLabelText(removed, run_expected_, left, run_space_expected_));
    return;
  }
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
  SetLabel2(ProgressLabelText(removed, line));
}

void TForm1::Button2Click(TObject*) {
  if (purge_run_.Running()) {
    purge_run_.RequestStop();  // the run ends soon, and its closing box tells what it did
    return;
  }
  // A preview gives way at once: the run does not wait for it. After a finished one, the run
  // counts out of the entries it found.
  StopPreview();
  run_expected_ = preview_ && preview_->finished ? preview_->entries.load() : 0;
  run_space_expected_ = run_expected_ > 0 ? preview_->feed.Freed() : 0;
  preview_.reset();
  // The run works on its own copy: nothing it reads belongs to a control.
  auto run = std::make_shared<RunState>();
  run->list = std::make_shared<const NameList>(lst_dir->Items.List());
  auto base = std::make_shared<const std::string>(BaseFolder());
  // The rows now show what the run does, line by line.
  ++rows_generation_;
  run->feed.generation = rows_generation_;
  row_words_.Clear();
  rows_dry_ = false;
  lst_dir->ClearMarks();
  run_ = run;
  run_start_ = std::chrono::steady_clock::now();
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
          TakeRows(run->feed, run->feed.generation);
          if (error) {
            SetLabel2("");
            std::rethrow_exception(error);
          }
          SetLabel2(TotalsLabelText(run->outcome));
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
