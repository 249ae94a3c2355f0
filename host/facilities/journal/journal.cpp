/*
 * Records a session's events as lines in a folder on disk and offers operations to list, delete,
 * export and expire recorded sessions. The operations registered in init work on one current
 * writer: begin replaces it, record and decision append to it, and end drops it. A failure to
 * write sets a stop reason that lasts until the next begin, and recording calls then answer
 * without writing. Slow work goes to worker threads or the journal's thread and comes back through
 * run_on_main, so the facility's members and the replies are used on the main thread.
 */
#include <glib.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/base/glib_ptr.hpp"
#include "host/base/stderr_writer.hpp"
#include "host/facilities/facilities.hpp"
#include "host/facilities/journal/journal_export.hpp"
#include "host/facilities/journal/journal_names.hpp"
#include "host/facilities/journal/journal_pictures.hpp"
#include "host/facilities/journal/journal_reader.hpp"
#include "host/facilities/journal/journal_report.hpp"
#include "host/facilities/journal/journal_records.hpp"
#include "host/facilities/journal/journal_retention.hpp"
#include "host/facilities/journal/journal_summary.hpp"
#include "host/facilities/journal/journal_writer.hpp"
#include "host/shell/app.hpp"

namespace veloran {
namespace {

// The parent of this folder also holds the retention settings, so changing the path moves both.
std::string sessions_root() {
  return std::string(g_get_user_data_dir()) + "/dev.veloran.cockpit/sessions";
}

// A missing argument, one that is not a string and arguments that are not an object all give an
// empty string, so callers cannot tell these cases apart.
std::string text_arg(const Json& args, const char* name) {
  const auto it = args.is_object() ? args.find(name) : args.end();
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A folder name of ours, never a path.
bool session_folder(const std::string& name) {
  // Delete and export join the name to the root, so both must pass this test before any path is
  // built. The slash is refused separately, whatever the name starts with.
  return name.find('/') == std::string::npos && session_folder_start(name).has_value();
}

Json summary_json(const std::string& folder, const SessionSummary& summary) {
  return {{"folder", folder},          {"sessionId", summary.session_id}, {"started", summary.started},
          {"ended", summary.ended},    {"devices", summary.devices},      {"actions", summary.actions},
          {"decisions", summary.decisions}};
}

// The sessions recorded in `root`, newest first (their names start with their start).
Json list_sessions(const std::string& root) {
  std::vector<std::string> folders;
  std::error_code error;
  // With the error code, a root that does not exist yet gives an empty list instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator(root, error)) {
    const std::string name = entry.path().filename().string();
    // symlink_status does not follow links, so a link to a directory is not listed as a session.
    if (std::filesystem::is_directory(entry.symlink_status(error)) && session_folder(name)) folders.push_back(name);
  }
  // Sorting through reverse iterators puts the greatest name first, which is the latest start.
  std::sort(folders.rbegin(), folders.rend());
  Json sessions = Json::array();
  for (const auto& folder : folders) {
    SessionSummarizer summarizer;
    // A folder whose journal cannot be read is left out, and the rest are still listed.
    if (!read_journal(root + "/" + folder + "/journal.jsonl", [&](const Json& record) { summarizer.add(record); })) {
      continue;
    }
    sessions.push_back(summary_json(folder, summarizer.summary()));
  }
  return sessions;
}

// What the page hears while an export runs: {"folder", "records"} every
// thousand records, and {"folder", "done": true} at the end.
constexpr const char* kExportChannel = "journal://export";
// The session's journal: while signed in and linked, the page tells the host
// what happens, and the host writes it, off the main thread, into one folder
// per daemon session under the person's data folder. Nothing of it leaves
// the machine, and no credential is ever written (journal_records.hpp).
class JournalFacility final : public Facility {
 public:
  std::string_view name() const override { return "journal"; }

  // The handlers capture this, and root_ is set before any of them is registered.
  Result<void> init(App& app) override {
    app_ = &app;
    root_ = sessions_root();
    auto& ops = app.operations();
    ops.add("journal.begin", [this](const Json& args, Reply reply) { begin(args, std::move(reply)); });
    ops.add("journal.record", [this](const Json& args, Reply reply) { record(args, std::move(reply)); });
    ops.add("journal.decision", [this](const Json& args, Reply reply) { decision(args, std::move(reply)); });
    ops.add("journal.end", [this](const Json&, Reply reply) {
      // Only the writer goes: a stop reason is kept, so journal.state still reports it after the
      // end.
      writer_.reset();
      reply(Json(nullptr));
    });
    ops.add("journal.state", [this](const Json&, Reply reply) { reply(state()); });
    ops.add("journal.sessions", [this](const Json&, Reply reply) { sessions(std::move(reply)); });
    ops.add("journal.delete", [this](const Json& args, Reply reply) { remove(args, std::move(reply)); });
    ops.add("journal.export", [this](const Json& args, Reply reply) { export_asked(args, std::move(reply)); });
    ops.add("journal.retention", [this](const Json& args, Reply reply) { retention(args, std::move(reply)); });
    // Sessions past the retention go at start, off the main thread.
    app.workers().submit([root = root_, keep = retention_days()] { remove_old_sessions(root, WallClock::now(), keep); });
    return {};
  }

 private:
  // While recording, the answer holds "recording": true and the folder's bare name. After a failed
  // open it holds "recording": false and "stopped" with the reason, and no folder.
  Json state() const {
    Json state{{"recording", writer_ != nullptr && !stopped_}};
    if (writer_) state["folder"] = std::filesystem::path(writer_->folder()).filename().string();
    if (stopped_) state["stopped"] = *stopped_;
    return state;
  }

  void begin(const Json& args, Reply reply) {
    // The previous recording is closed and its stop reason forgotten before the new one is opened,
    // so a failure below leaves no old writer in use.
    writer_.reset();
    stopped_.reset();
    const std::string session_id = text_arg(args, "sessionId");
    // One reading of the clock serves both the folder name and the first line, so the two agree on
    // the start.
    const auto now = WallClock::now();
    const std::string folder = session_folder_name(session_id, now);
    auto writer = JournalWriter::open(root_, folder);
    if (!writer) {
      // Not an error for the page: the reply is the ordinary state, with the reason under
      // "stopped".
      stop(writer.error().message);
      return reply(state());
    }
    writer_ = std::move(*writer);
    // Shared, because a queued decision holds its own reference and may still store a picture
    // after begin has put another object here.
    pictures_ = std::make_shared<JournalPictures>(writer_->folder());
    writer_->append(session_line(session_id, text_arg(args, "bridgeUrl"), text_arg(args, "accountId"),
                                 app_->config().identity.version, pictures_->cap(), now));
    reply(state());
  }

  // A page that records while nothing is being written gets the same null as on success. Only a
  // record that journal_line rejects is answered with an error.
  void record(const Json& args, Reply reply) {
    if (!writing()) return reply(Json(nullptr));
    auto line = journal_line(args.is_object() ? args.value("record", Json()) : Json(), WallClock::now());
    if (!line) return reply(line.error());
    writer_->append(std::move(*line));
    reply(Json(nullptr));
  }

  // A decision is on disk, with the picture the person saw, before the page
  // hears so: the page sends it to the daemon only then. The reply waits
  // here, on the main thread, while the journal's thread stores and syncs.
  void decision(const Json& args, Reply reply) {
    // Unlike record, this says plainly that nothing was written, because the page acts on the
    // answer.
    if (!writing()) return reply(Json{{"written", false}});
    const Json record = args.is_object() ? args.value("record", Json()) : Json();
    auto line = journal_line(record, WallClock::now());
    if (!line) return reply(line.error());
    std::string format = args.is_object() && args.contains("picture") ? text_arg(args["picture"], "format") : "";
    std::string base64 = args.is_object() && args.contains("picture") ? text_arg(args["picture"], "base64") : "";
    // Only this number travels to the journal's thread; the reply stays in the map on the main
    // thread.
    const uint64_t id = ++last_decision_;
    // Stored before the append, so that decided finds the reply however quickly the write
    // completes.
    waiting_decisions_.emplace(id, std::move(reply));
    // The first function produces the final line, the second hears how the write went. The first
    // captures values and the shared pictures object but not the facility, so it does not depend
    // on this still existing.
    writer_->append_durable_made(
        [line = std::move(*line), format = std::move(format), base64 = std::move(base64), pictures = pictures_] {
          // Without a picture the line goes out just as journal_line made it, with no parsing.
          if (base64.empty()) return line;
          Json kept = Json::parse(line);
          gsize length = 0;
          // The decoded buffer comes from GLib and is freed by GCharPtr. It is passed on with its
          // length, since image bytes may contain NUL.
          GCharPtr bytes(reinterpret_cast<char*>(g_base64_decode(base64.c_str(), &length)));
          auto stored = pictures->store(std::string_view(bytes.get(), length), format);
          if (stored) {
            kept["picture"] = *stored;
          } else {
            // A picture that cannot be stored does not cost the decision: the line is still
            // written, with the reason in place of the picture.
            kept["pictureNote"] = stored.error().message;
          }
          // Indent -1 keeps the record on one line, as the file has one record per line. The
          // replace handler substitutes invalid UTF-8 where dump would otherwise throw.
          return kept.dump(-1, ' ', false, Json::error_handler_t::replace);
        },
        [alive = std::weak_ptr<JournalFacility*>(self_), id](Result<void> written) {
          // The weak pointer is locked inside the main-loop task and not here, so the check and
          // the use of the facility happen together on the main thread.
          run_on_main([alive, id, written] {
            if (const auto self = alive.lock()) (*self)->decided(id, written);
          });
        });
  }

  // Runs on the main thread once per finished write.
  void decided(uint64_t id, const Result<void>& written) {
    const auto waiting = waiting_decisions_.find(id);
    if (waiting == waiting_decisions_.end()) return;
    // The reply is taken out and its entry erased before it is called, so the map is already
    // consistent if the reply leads to another operation.
    Reply reply = std::move(waiting->second);
    waiting_decisions_.erase(waiting);
    // One failed durable write stops the whole journal, and the page still gets its answer, with
    // "written" false.
    if (!written) stop(written.error().message);
    reply(Json{{"written", written.ok()}});
  }

  // More than a query: this is where a failure on the writer's side is noticed and turned into a
  // stop. Call it before each use of writer_, as it also guards against null.
  bool writing() {
    if (!writer_ || stopped_) return false;
    if (const auto failed = writer_->failure()) {
      stop(failed->message);
      return false;
    }
    return true;
  }

  // The journal stops; the cockpit goes on. Said once, and shown in the settings panel.
  void stop(const std::string& why) {
    // The first reason wins; later ones are neither stored nor printed until begin clears it. The
    // writer is kept, so the state can still name the folder.
    if (stopped_) return;
    stopped_ = why;
    write_stderr_line("[cockpit] session journal stopped: " + why);
  }

  // The retention lives beside the sessions, for the host reads it at start,
  // before the page has loaded.
  std::string settings_path() const { return std::filesystem::path(root_).parent_path().string() + "/journal.json"; }

  std::chrono::days retention_days() const {
    // An unreadable or missing file is handed over as empty text, which leaves the choice of a
    // default to retention_from_settings.
    return retention_from_settings(read_file(settings_path()).value_or(""));
  }

  // {"days": N} sets how long sessions are kept; the answer is the retention in force.
  void retention(const Json& args, Reply reply) {
    const auto days = args.is_object() ? args.find("days") : args.end();
    // Without "days" this is a plain query and nothing is written.
    if (days != args.end()) {
      // The type is tested first, because get would throw on a string. A value such as 2.5 is
      // refused rather than rounded.
      if (!days->is_number_integer() || days->get<int64_t>() < kJournalRetentionMinDays ||
          days->get<int64_t>() > kJournalRetentionMaxDays) {
        return reply(make_error("journal.retention takes a whole number of days from 1 to 3650"));
      }
      const std::string parent = std::filesystem::path(root_).parent_path().string();
      // The folder may not exist if no session was ever recorded. Mode 0700 keeps it to its owner.
      g_mkdir_with_parents(parent.c_str(), 0700);
      GErrorPtr error;
      // Consistent mode replaces the file as a whole, so a crash leaves the old or the new
      // settings and not a mixture. Length -1 means the text ends at its NUL.
      if (!g_file_set_contents_full(settings_path().c_str(), retention_settings(days->get<int>()).c_str(), -1,
                                    G_FILE_SET_CONTENTS_CONSISTENT, 0600, out_ptr(error))) {
        return reply(make_error(error ? error->message : "the journal's settings could not be written"));
      }
    }
    // Read back from the file, not echoed from the arguments. A shorter retention deletes nothing
    // here; init applies it at the next start.
    reply(Json{{"days", retention_days().count()}});
  }

  void sessions(Reply reply) {
    // The root is copied, so the worker reads no member. The lambda is mutable because the reply
    // has to be moved on into the main-loop task.
    app_->workers().submit([root = root_, reply = std::move(reply)]() mutable {
      Json list = list_sessions(root);
      run_on_main([list = std::move(list), reply = std::move(reply)] { reply(list); });
    });
  }

  void remove(const Json& args, Reply reply) {
    const std::string folder = text_arg(args, "folder");
    if (!session_folder(folder)) return reply(make_error("journal.delete needs the folder of a recorded session"));
    // Only the current writer's folder is protected; after journal.end the same session can be
    // deleted.
    if (writer_ && std::filesystem::path(writer_->folder()).filename() == folder) {
      return reply(make_error("the session being recorded cannot be deleted"));
    }
    app_->workers().submit([path = root_ + "/" + folder, reply = std::move(reply)]() mutable {
      std::error_code error;
      // A folder that is already gone is not an error for remove_all, so deleting twice also
      // answers null.
      std::filesystem::remove_all(path, error);
      run_on_main([error, reply = std::move(reply)] {
        reply(error ? Result<Json>(make_error(error.message())) : Result<Json>(Json(nullptr)));
      });
    });
  }

  // Asks where to put the report (the host's own save dialog: the page names
  // no path), then writes it and the records off the main thread. Answers
  // the two paths, or null when the person cancelled.
  void export_asked(const Json& args, Reply reply) {
    // Returns with the dialog open; the reply travels in ExportAsked and is used by
    // on_export_response.
    const std::string folder = text_arg(args, "folder");
    if (!session_folder(folder)) return reply(make_error("journal.export needs the folder of a recorded session"));
    GtkWidget* dialog = gtk_file_chooser_dialog_new("Export session", app_->main_gtk_window(),
                                                    GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel", GTK_RESPONSE_CANCEL,
                                                    "_Export", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), g_get_home_dir());
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), ("veloran-session-" + folder + ".html").c_str());
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    // Ownership passes to the signal handler, which takes it back into a unique_ptr. That must
    // happen only once, and the handler destroys the dialog on its first response.
    auto* asked = new ExportAsked{this, folder, std::move(reply)};
    g_signal_connect(dialog, "response", G_CALLBACK(on_export_response), asked);
    gtk_widget_show(dialog);
  }

  struct ExportAsked {
    JournalFacility* self;
    std::string folder;
    Reply reply;
  };

  static void on_export_response(GtkDialog* dialog, int response, gpointer data) {
    std::unique_ptr<ExportAsked> asked(static_cast<ExportAsked*>(data));
    // Null for any response but accept, closing the window included. The name has to be read
    // before the dialog is destroyed.
    GCharPtr path(response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)) : nullptr);
    gtk_widget_destroy(GTK_WIDGET(dialog));
    if (!path) return asked->reply(Json(nullptr));
    std::string base = path.get();
    // The base is shared by the report and the records file, so the extension is removed:
    // "/tmp/a.html" becomes "/tmp/a", while "/tmp/a.txt" stays whole.
    if (base.size() > 5 && base.ends_with(".html")) base.resize(base.size() - 5);
    asked->self->export_to(asked->folder, base, std::move(asked->reply));
  }

  void export_to(const std::string& folder, const std::string& base, Reply reply) {
    App* app = app_;
    app_->workers().submit([app, root = root_, folder, base, reply = std::move(reply)]() mutable {
      // The progress function is called on the worker, so each report is posted to the main loop
      // before it touches the page.
      Exported exported = export_session(root + "/" + folder, base, [app, folder](size_t records) {
        run_on_main([app, folder, records] {
          app->emit_to_page(kExportChannel, Json{{"folder", folder}, {"records", records}});
        });
      });
      run_on_main([app, folder, exported = std::move(exported), reply = std::move(reply)] {
        // Sent on failure too, and before the reply, so a progress display can be closed whatever
        // the outcome.
        app->emit_to_page(kExportChannel, Json{{"folder", folder}, {"done", true}});
        if (!exported.outcome) return reply(exported.outcome.error());
        reply(Json{{"html", exported.html}, {"jsonl", exported.jsonl}});
      });
    });
  }

  App* app_ = nullptr;
  // What the journal's thread reaches the facility through, from the main
  // loop: nothing once the facility has gone.
  std::shared_ptr<JournalFacility*> self_ = std::make_shared<JournalFacility*>(this);
  std::string root_;
  // Null while no session is open; a stopped journal may still have one.
  std::unique_ptr<JournalWriter> writer_;
  std::shared_ptr<JournalPictures> pictures_;
  // When set, nothing more is recorded until the next begin.
  std::optional<std::string> stopped_;
  uint64_t last_decision_ = 0;
  // Replies for decisions not yet on disk, keyed by the numbers from last_decision_, the first
  // being 1.
  std::map<uint64_t, Reply> waiting_decisions_;
};

}  // namespace

std::unique_ptr<Facility> make_journal_facility() { return std::make_unique<JournalFacility>(); }

}  // namespace veloran
