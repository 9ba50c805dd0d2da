// CUPS raw jobs in place of the Windows print spooler.
#include "platform/print_spooler.h"

#include <cups/cups.h>

namespace platform {
namespace {

// Keeps no state of its own: each call fetches the destinations again, so a queue added meanwhile
// is found. print_raw looks the queue up, asks for its details and passes both to send, then frees
// them whatever send returned.
class CupsSpooler final : public PrintSpooler {
 public:
  std::vector<std::string> installed_printers() override {
    cups_dest_t* dests = nullptr;
    const int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    std::vector<std::string> names;
    for (int k = 0; k < count; ++k) {
      // An instance is a saved set of options for a queue, listed under the same name; skipping
      // these names each queue once.
      if (dests[k].name != nullptr && dests[k].instance == nullptr) names.emplace_back(dests[k].name);
    }
    cupsFreeDests(count, dests);
    return names;
  }

  std::expected<void, SpoolFault> print_raw(const std::string& queue, std::string_view title,
                                            std::string_view bytes) override {
    cups_dest_t* dest = find(queue);
    if (dest == nullptr) return std::unexpected(SpoolFault::not_installed);
    cups_dinfo_t* info = cupsCopyDestInfo(CUPS_HTTP_DEFAULT, dest);
    // A null info is let through and send answers it with refused, so the clean-up below stays on
    // one path.
    auto sent = send(dest, info, std::string(title), bytes);
    if (info != nullptr) cupsFreeDestInfo(info);
    cupsFreeDests(1, dest);
    return sent;
  }

 private:
  // The destination named exactly `queue` among those cupsGetDests lists, or null.
  static cups_dest_t* find(const std::string& queue) {
    cups_dest_t* dests = nullptr;
    const int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    cups_dest_t* copy = nullptr;
    for (int k = 0; k < count && copy == nullptr; ++k) {
      if (dests[k].name != nullptr && queue == dests[k].name && dests[k].instance == nullptr) {
        // Starting from 0 and null, this allocates a list of one, which outlives the freeing of
        // dests and is released by print_raw with cupsFreeDests(1, dest).
        cupsCopyDest(&dests[k], 0, &copy);
      }
    }
    cupsFreeDests(count, dests);
    return copy;
  }

  static std::expected<void, SpoolFault> send(cups_dest_t* dest, cups_dinfo_t* info, const std::string& title,
                                              std::string_view bytes) {
    int job_id = 0;
    if (info == nullptr ||
        cupsCreateDestJob(CUPS_HTTP_DEFAULT, dest, info, &job_id, title.c_str(), 0, nullptr) != IPP_STATUS_OK) {
      return std::unexpected(SpoolFault::refused);
    }
    // The final 1 marks this as the job's last document, so the scheduler need not wait for more.
    if (cupsStartDestDocument(CUPS_HTTP_DEFAULT, dest, info, job_id, title.c_str(), CUPS_FORMAT_RAW, 0, nullptr, 1) !=
        HTTP_STATUS_CONTINUE) {
      // The job already exists on the server by now and would be left there without a document.
      cupsCancelDestJob(CUPS_HTTP_DEFAULT, dest, job_id);
      return std::unexpected(SpoolFault::refused);
    }
    const bool written = bytes.empty() || cupsWriteRequestData(CUPS_HTTP_DEFAULT, bytes.data(), bytes.size()) ==
                                              HTTP_STATUS_CONTINUE;
    // Called even after a failed write, to end the request that cupsStartDestDocument began.
    const bool finished = cupsFinishDestDocument(CUPS_HTTP_DEFAULT, dest, info) == IPP_STATUS_OK;
    if (!written || !finished) return std::unexpected(SpoolFault::stopped);
    return {};
  }
};

}  // namespace

std::shared_ptr<PrintSpooler> cups_spooler() { return std::make_shared<CupsSpooler>(); }

}  // namespace platform
