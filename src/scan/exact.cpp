// Exact detection. Files are grouped by size, then by the SHA-256 of three samples, then (where the mode
// asks) by the SHA-256 of the whole file, and finally compared byte by byte when the mode asks for it.
// Every file is opened without following links and checked against what the walk saw; after each read the
// held descriptor is checked again, so a file that changes while it is read is never declared identical.
#include "scan/exact.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <span>

#include "scan/finalize.h"
#include "scan/sort.h"

namespace brenza::scan {

namespace {

std::function<void(std::string_view)>& exact_hook() {
  static std::function<void(std::string_view)> hook;
  return hook;
}

void at_hook(std::string_view where) {
  if (exact_hook()) exact_hook()(where);
}

#ifndef BRENZA_BENCH_CHEAP_DIGEST
// One SHA-256 computation.
class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) {
    // The algorithm is looked up once; an implicit lookup on every start costs more than a small file's hash.
    static EVP_MD* const algorithm = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (ctx_ == nullptr || algorithm == nullptr || EVP_DigestInit_ex(ctx_.get(), algorithm, nullptr) != 1) {
      throw std::runtime_error("SHA-256 no disponible");
    }
  }
  void update(const void* data, std::size_t size) { EVP_DigestUpdate(ctx_.get(), data, size); }
  Digest finish() {
    Digest digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx_.get(), digest.data(), &length);
    return digest;
  }

 private:
  struct Free {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> ctx_;
};
#else
// Only in the benchmark's measuring build (bench/CMakeLists.txt), never in the program: a cheap 256-bit mix
// stands in for SHA-256, so that the benchmark can tell the digest's share of the time from the rest. The
// same bytes fed the same way give the same value, and different files practically never meet.
class Sha256 {
 public:
  void update(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::size_t i = 0;
    for (; i + 32 <= size; i += 32) {
      for (std::size_t lane = 0; lane < 4; ++lane) {
        std::uint64_t word;
        std::memcpy(&word, bytes + i + 8 * lane, 8);
        mix(lane, word);
      }
    }
    for (; i < size; ++i) mix(i % 4, bytes[i] | 0x100u);
    length_ += size;
  }
  Digest finish() {
    Digest digest{};
    for (std::size_t lane = 0; lane < 4; ++lane) {
      mix(lane, length_);
      std::uint64_t h = lanes_[lane] ^ (lanes_[(lane + 1) % 4] >> 29);
      h *= 0xbf58476d1ce4e5b9ULL;
      h ^= h >> 31;
      std::memcpy(digest.data() + 8 * lane, &h, 8);
    }
    return digest;
  }

 private:
  void mix(std::size_t lane, std::uint64_t word) {
    std::uint64_t h = (lanes_[lane] ^ word) * 0x9e3779b97f4a7c15ULL;
    lanes_[lane] = (h << 27 | h >> 37) + 0x94d049bb133111ebULL * (lane + 1);
  }
  std::uint64_t lanes_[4] = {1, 2, 3, 4};
  std::uint64_t length_ = 0;
};
#endif

// Feeds `count` bytes from `offset` into the digest, one buffer at a time, with a control check before
// each chunk.
EngineStatus hash_stream(EngineContext& ctx, const platform::FileReader& file, std::uint64_t offset,
                         std::uint64_t count, Sha256& sha) {
  while (count > 0) {
    if (auto signal = scan_control_check(ctx)) return signal;
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(count, kReadBufferBytes));
    const std::span<std::byte> into(ctx.first_buffer.data(), chunk);
    if (auto read = file.read_at(offset, into); !read) return EngineError::failure(read.error());
    sha.update(into.data(), chunk);
    ctx.status.readBytes = saturating_add(ctx.status.readBytes, chunk);
    offset += chunk;
    count -= chunk;
    at_hook("read");
  }
  return std::nullopt;
}

EngineStatus changed_since_open(const platform::FileReader& file) {
  if (auto same = file.recheck(); !same) return EngineError::failure(same.error());
  return std::nullopt;
}

enum class Outcome { done, dropped, interrupted };

// Runs one attempt on a file (or pair) until it succeeds, fails for good or the scan is cancelled. A pause
// inside the attempt is waited out and the attempt starts again from its first byte; any other failure is
// recorded, once any pause is over, against the path that `blame` names after the failed attempt (the
// file whose open, read or re-check failed).
template <class Attempt, class Blame>
Outcome with_retry_blaming(EngineContext& ctx, Blame&& blame, Attempt&& attempt) {
  for (;;) {
    EngineStatus status = attempt();
    if (!status) return Outcome::done;
    if (status->is_interrupted()) return Outcome::interrupted;
    if (status->is_pause()) {
      if (wait_while_paused(*ctx.state)) return Outcome::interrupted;
      ctx.throttle_mark = ctx.clock.now();
      continue;
    }
    if (wait_while_paused(*ctx.state)) return Outcome::interrupted;
    record_scan_error(ctx, fs::path(blame()), status->error());
    return Outcome::dropped;
  }
}

// One file's attempt: its failures are its own (its path is joined only to record one).
template <class Candidate, class Attempt>
Outcome with_retry(EngineContext& ctx, const Candidate& file, Attempt&& attempt) {
  return with_retry_blaming(ctx, [&] { return candidate_path(ctx, file); }, std::forward<Attempt>(attempt));
}

}  // namespace

void set_exact_hook(std::function<void(std::string_view)> hook) { exact_hook() = std::move(hook); }

std::vector<SizeRun> equal_size_runs(const std::vector<ScanCandidate>& sorted, std::uint64_t min_copies) {
  std::vector<SizeRun> runs;
  std::size_t first = 0;
  while (first < sorted.size()) {
    std::size_t end = first + 1;
    while (end < sorted.size() && sorted[end].stamp.size == sorted[first].stamp.size) ++end;
    if (end - first >= min_copies) runs.push_back({first, end - first});
    first = end;
  }
  return runs;
}

void insert_by_digest(DigestMap& map, const Digest& digest, IdentifiedCandidate candidate) {
  auto& group = map[digest];
  if (group.size() == 1) group.reserve(2);
  group.push_back(std::move(candidate));
}

void collect_digest_groups(DigestGroups& out, DigestMap& map, std::uint64_t min_copies) {
  for (auto& [digest, group] : map) {
    if (group.size() >= min_copies) out.push_back(std::move(group));
  }
  map.clear();
}

EngineStatus sampled_digest(EngineContext& ctx, const platform::FileReader& file, std::uint64_t size, bool sampling,
                            std::uint64_t sample, Digest& digest) {
  using Access = platform::FileReader::Access;
  Sha256 sha;
  if (sampling && sample <= UINT64_MAX / 3 && size > 3 * sample) {
    file.expect(Access::random);
    for (std::uint64_t offset : {std::uint64_t{0}, (size - sample) / 2, size - sample}) {
      if (auto status = hash_stream(ctx, file, offset, sample, sha)) return status;
    }
  } else {
    // One read takes a small file whole: a read-ahead hint would change nothing.
    if (size > kReadBufferBytes) file.expect(Access::sequential);
    if (auto status = hash_stream(ctx, file, 0, size, sha)) return status;
  }
  digest = sha.finish();
  return std::nullopt;
}

Result<platform::FileReader> open_candidate(EngineContext& ctx, std::uint32_t folder, ScanNames::NameRef name,
                                            const KeptStamp& stamp, std::uint64_t changed_ticks) {
  return platform::FileReader::open(ctx.held_folders, ctx.names.folder(folder), ctx.names.c_name(name),
                                    stamp.expanded(), changed_ticks, folder, ctx.walked_folders.at(folder));
}

Result<platform::FileReader> check_identity(EngineContext& ctx, const IdentifiedCandidate& c) {
  auto file = open_candidate(ctx, c.folder, c.name, c.stamp, c.changed_ticks);
  if (!file) return file.error();
  const auto& probe = file->probe();
  const bool same_file = probe.index_known
                             ? c.index_known && probe.file_index == c.file_index && probe.volume == c.volume
                             : !c.index_known;
  if (!same_file || probe.links != c.links) return Error::message(std::string(kIdentityChanged));
  return file;
}

namespace {

// What stage partial learnt of one candidate.
struct Sampled {
  Digest digest{};
  bool read = false;  // false: its error was recorded and it leaves its run
  bool index_known = false;
  std::uint32_t volume = 0;
  std::uint32_t links = 0;
  std::uint64_t file_index = 0;
};

// Stage partial: size runs, then the digest of three samples (or of the whole file when it is small). The
// files are read folder by folder, in the order the walk found them, so that each folder is resolved once
// and the disk is read where it lies; then each run's digests are grouped in size order, as they would be
// had the files been read run by run.
EngineStatus stage_partial(EngineContext& ctx, const Options& options, std::vector<ScanCandidate>& candidates,
                           std::uint64_t sample, DigestGroups& full, DigestGroups& final_list) {
  sort_candidates_by_size(candidates);
  const std::uint64_t min_copies = options.filters.minCopies;
  auto runs = equal_size_runs(candidates, min_copies);
  // A file whose size no other file has is never read: only the runs' files stay, moved to the front in
  // their order, and the list is made again at their number before this stage's own records are.
  std::size_t total = 0;
  for (auto& run : runs) {
    if (run.first != total) {  // a run already in place stays (a range is never moved onto itself)
      std::move(candidates.begin() + static_cast<std::ptrdiff_t>(run.first),
                candidates.begin() + static_cast<std::ptrdiff_t>(run.first + run.length),
                candidates.begin() + static_cast<std::ptrdiff_t>(total));
    }
    run.first = total;
    total += run.length;
  }
  candidates.resize(total);
  candidates.shrink_to_fit();
  start_stage(ctx, ScanStage::partial, total);
  ctx.held_folders.release();  // each stage resolves every folder again before it trusts it
  at_hook("partial");

  // order: the candidates in reading order; sampled[i]: what was learnt of candidate i.
  std::vector<std::uint32_t> order(candidates.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return candidates[a].folder < candidates[b].folder; });
  std::vector<Sampled> sampled(candidates.size());

  // Names of one file hash alike: it is read once (a file's names share its size, hence its run).
  std::map<std::pair<FileKey, std::uint64_t>, Digest> seen;
  for (const std::uint32_t i : order) {
    const ScanCandidate& c = candidates[i];
    Sampled& out = sampled[i];
    if (auto stop = scan_checkpoint(ctx)) return stop;
    const Outcome outcome = with_retry(ctx, c, [&]() -> EngineStatus {
      if (auto stop = scan_checkpoint(ctx)) return stop;
      auto file = open_candidate(ctx, c.folder, c.name, c.stamp, c.changed_ticks);
      if (!file) return EngineError::failure(file.error());
      const auto& probe = file->probe();
      out.index_known = probe.index_known;
      out.file_index = probe.file_index;
      out.volume = probe.volume;
      out.links = probe.links;
      const std::pair<FileKey, std::uint64_t> key{{probe.file_index, probe.volume}, c.stamp.size};
      if (probe.index_known) {
        if (auto it = seen.find(key); it != seen.end()) {
          out.digest = it->second;
          return std::nullopt;
        }
      }
      if (auto status = sampled_digest(ctx, *file, c.stamp.size, true, sample, out.digest)) return status;
      if (auto changed = changed_since_open(*file)) return changed;
      // Only a file with other names can be met again: the others are not kept.
      if (probe.index_known && probe.links > 1) seen[key] = out.digest;
      return std::nullopt;
    });
    if (outcome == Outcome::interrupted) return EngineError::interrupted();
    out.read = outcome == Outcome::done;
    ctx.status.done = saturating_add(ctx.status.done, 1);
  }
  seen.clear();
  order = {};

  for (const auto& run : runs) {
    DigestMap map;
    map.reserve(run.length);
    for (std::size_t i = run.first; i < run.first + run.length; ++i) {
      const Sampled& s = sampled[i];
      if (!s.read) continue;
      const ScanCandidate& c = candidates[i];
      insert_by_digest(map, s.digest,
                       {c.stamp, c.changed_ticks, c.name, s.file_index, c.folder, s.volume, s.links, s.index_known});
    }
    const std::uint64_t size = candidates[run.first].stamp.size;
    const bool needs_whole = options.mode != Mode::quick && sample <= UINT64_MAX / 3 && size > 3 * sample;
    collect_digest_groups(needs_whole ? full : final_list, map, min_copies);
  }
  return std::nullopt;
}

// Stage hashing: the whole-file digest of every member of the groups that samples alone cannot settle.
EngineStatus stage_hashing(EngineContext& ctx, const Options& options, DigestGroups& full, DigestGroups& final_list) {
  if (full.empty()) return std::nullopt;
  std::uint64_t total = 0;
  for (const auto& group : full) total += group.size();
  start_stage(ctx, ScanStage::hashing, total);
  ctx.held_folders.release();  // each stage resolves every folder again before it trusts it
  at_hook("hashing");
  const std::uint64_t min_copies = options.filters.minCopies;

  DigestGroups second;
  for (auto& group : full) {
    DigestMap map;
    map.reserve(group.size());
    std::map<FileKey, Digest> seen;
    for (auto& member : group) {
      if (auto stop = scan_checkpoint(ctx)) return stop;
      Digest digest{};
      const Outcome outcome = with_retry(ctx, member, [&]() -> EngineStatus {
        if (auto signal = scan_control_check(ctx)) return signal;
        auto file = check_identity(ctx, member);
        if (!file) return EngineError::failure(file.error());
        if (member.index_known) {
          if (auto it = seen.find({member.file_index, member.volume}); it != seen.end()) {
            digest = it->second;
            return std::nullopt;
          }
        }
        if (auto status = sampled_digest(ctx, *file, member.stamp.size, false, 0, digest)) return status;
        if (auto changed = changed_since_open(*file)) return changed;
        if (member.index_known) seen[{member.file_index, member.volume}] = digest;
        return std::nullopt;
      });
      if (outcome == Outcome::interrupted) return EngineError::interrupted();
      if (outcome == Outcome::done) insert_by_digest(map, digest, std::move(member));
      ctx.status.done = saturating_add(ctx.status.done, 1);
    }
    collect_digest_groups(second, map, min_copies);
  }
  full.clear();
  for (auto& group : second) final_list.push_back(std::move(group));
  return std::nullopt;
}

// Which file of a comparison failed: the member being placed, or the representative of the class.
enum class Side { member, representative };

// Compares a member with a class's representative, chunk by chunk. Nothing when both were read to the end,
// with `different` set when they differ. On a failure `failed` names the file whose open, read or
// re-check failed.
EngineStatus compare_files(EngineContext& ctx, const IdentifiedCandidate& first, const IdentifiedCandidate& member,
                           bool& different, Side& failed) {
  different = false;
  failed = Side::member;
  const auto fail = [&](Side side, const Error& error) -> EngineStatus {
    failed = side;
    return EngineError::failure(error);
  };
  if (auto stop = scan_checkpoint(ctx)) return stop;
  auto a = check_identity(ctx, first);
  if (!a) return fail(Side::representative, a.error());
  auto b = check_identity(ctx, member);
  if (!b) return fail(Side::member, b.error());
  if (first.stamp.size > kReadBufferBytes) {
    a->expect(platform::FileReader::Access::sequential);
    b->expect(platform::FileReader::Access::sequential);
  }
  std::uint64_t offset = 0;
  std::uint64_t remaining = first.stamp.size;
  while (remaining > 0) {
    if (auto signal = scan_control_check(ctx)) return signal;
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kReadBufferBytes));
    const std::span<std::byte> left(ctx.first_buffer.data(), chunk);
    const std::span<std::byte> right(ctx.second_buffer.data(), chunk);
    if (auto read = a->read_at(offset, left); !read) return fail(Side::representative, read.error());
    if (auto read = b->read_at(offset, right); !read) return fail(Side::member, read.error());
    ctx.status.readBytes = saturating_add(ctx.status.readBytes, 2 * static_cast<std::uint64_t>(chunk));
    if (std::memcmp(left.data(), right.data(), chunk) != 0) {
      different = true;
      return std::nullopt;
    }
    offset += chunk;
    remaining -= chunk;
    at_hook("compare");
  }
  // Equal only if neither file changed while it was compared (an append, a rewrite).
  if (auto same = a->recheck(); !same) return fail(Side::representative, same.error());
  if (auto same = b->recheck(); !same) return fail(Side::member, same.error());
  return std::nullopt;
}

// Puts `member` into the first class, from position `from` on, whose representative (its first member)
// has the same bytes, or into a new class at the end. A member that cannot be read or changed is recorded
// and dropped. A representative that cannot be read or changed is recorded and leaves its class: the next
// member becomes the representative and the others are compared with it again, so one changed file never
// costs its unchanged copies their place. Returns only the interruption of a cancel.
EngineStatus place_member(EngineContext& ctx, DigestGroups& classes, std::size_t from, IdentifiedCandidate member) {
  for (std::size_t k = from; k < classes.size();) {
    bool different = false;
    Side failed = Side::member;
    const Outcome outcome = with_retry_blaming(
        ctx,
        [&] { return candidate_path(ctx, failed == Side::member ? member : classes[k].front()); },
        [&]() { return compare_files(ctx, classes[k].front(), member, different, failed); });
    if (outcome == Outcome::interrupted) return EngineError::interrupted();
    if (outcome == Outcome::done) {
      if (!different) {
        classes[k].push_back(std::move(member));
        return std::nullopt;
      }
      ++k;
      continue;
    }
    if (failed == Side::member) return std::nullopt;
    // The representative failed (already recorded): its class is rebuilt around the next member, in place,
    // and this member is compared with the class now at position k.
    std::vector<IdentifiedCandidate> rest = std::move(classes[k]);
    classes.erase(classes.begin() + static_cast<std::ptrdiff_t>(k));
    if (rest.size() > 1) {
      classes.insert(classes.begin() + static_cast<std::ptrdiff_t>(k), {std::move(rest[1])});
      for (std::size_t i = 2; i < rest.size(); ++i) {
        if (auto stop = place_member(ctx, classes, k, std::move(rest[i]))) return stop;
      }
    }
  }
  classes.push_back({std::move(member)});
  return std::nullopt;
}

// Stage verifying: finalises every group, comparing bytes first when the mode asks for it.
EngineStatus stage_verifying(EngineContext& ctx, const Options& options, DigestGroups& final_list) {
  const bool verify = options.mode == Mode::custom ? options.verifyBytes : options.mode == Mode::deep;
  std::uint64_t total = 0;
  for (const auto& group : final_list) total += group.size();
  start_stage(ctx, ScanStage::verifying, total);
  ctx.held_folders.release();  // each stage resolves every folder again before it trusts it
  at_hook("verifying");
  const std::uint64_t min_copies = options.filters.minCopies;

  // Each group gives one result group or more: their list is made once at that size, not grown by doubling
  // while the results are at their largest.
  ctx.groups.reserve(ctx.groups.size() + final_list.size());
  for (auto& group : final_list) {
    if (auto stop = scan_checkpoint(ctx)) return stop;
    // Every group resolves its folders again: a folder moved while earlier groups were verified is not
    // trusted at its old path, so the results never name a path its file has left.
    ctx.held_folders.release();
    at_hook("group");
    sort_by_path_in(ctx.names, group);
    const std::uint64_t start = ctx.status.done;
    const std::uint64_t count = group.size();
    if (!verify) {
      if (auto stop = finalize_group(ctx, std::move(group), min_copies, true)) return stop;
      ctx.status.done = saturating_add(start, count);
      continue;
    }
    std::set<FileKey> seen;
    DigestGroups classes;
    for (std::size_t i = 0; i < group.size(); ++i) {
      IdentifiedCandidate& member = group[i];
      ctx.status.done = saturating_add(start, i);
      if (auto stop = scan_checkpoint(ctx)) return stop;
      if (auto file = check_identity(ctx, member); !file) {
        record_scan_error(ctx, fs::path(candidate_path(ctx, member)), file.error());
        continue;
      }
      if (member.index_known && !seen.insert({member.file_index, member.volume}).second) {
        ctx.status.skipped = saturating_add(ctx.status.skipped, 1);
        continue;
      }
      if (auto stop = place_member(ctx, classes, 0, std::move(member))) return stop;
    }
    for (auto& cls : classes) {
      if (auto stop = finalize_group(ctx, std::move(cls), min_copies, false)) return stop;
    }
    ctx.status.done = saturating_add(start, count);
  }
  return std::nullopt;
}

// Once stage partial has grouped the files, only the members of its groups are ever opened or reported
// again: the names of the others (in a large tree most files have a size or samples of their own) and the
// folders that hold none of the members are let go. The members are numbered again, so the held folders
// are let go too.
void keep_only_member_names(EngineContext& ctx, DigestGroups& full, DigestGroups& final_list) {
  ScanNames kept;
  std::vector<platform::FolderIdentity> walked;
  std::vector<std::uint32_t> renumbered(ctx.names.folder_count(), platform::kNoFolderId);
  for (DigestGroups* groups : {&full, &final_list}) {
    for (auto& group : *groups) {
      for (auto& member : group) {
        std::uint32_t& folder = renumbered.at(member.folder);
        if (folder == platform::kNoFolderId) {
          folder = kept.add_folder(ctx.names.folder(member.folder));
          walked.push_back(ctx.walked_folders.at(member.folder));
        }
        member.name = kept.add_name(ctx.names.name(member.name));
        member.folder = folder;
      }
    }
  }
  ctx.held_folders.release();
  ctx.names = std::move(kept);
  ctx.walked_folders = std::move(walked);
}

}  // namespace

EngineStatus run_exact_detection(EngineContext& ctx, const Options& options, std::vector<ScanCandidate> candidates) {
  const std::uint64_t sample =
      options.mode == Mode::custom ? options.sampleKib * 1024 : kDefaultSampleBytes;
  DigestGroups full;
  DigestGroups final_list;
  if (auto stop = stage_partial(ctx, options, candidates, sample, full, final_list)) return stop;
  candidates.clear();
  candidates.shrink_to_fit();
  keep_only_member_names(ctx, full, final_list);
  if (auto stop = stage_hashing(ctx, options, full, final_list)) return stop;
  EngineStatus outcome = stage_verifying(ctx, options, final_list);
  ctx.held_folders.release();
  return outcome;
}

}  // namespace brenza::scan
