// Exact detection. Files are grouped by size, then by the SHA-256 of three samples, then (where the mode
// asks) by the SHA-256 of the whole file, and finally compared byte by byte when the mode asks for it.
// Every file is opened without following links and checked against what the walk saw; after each read the
// held descriptor is checked again, so a file that changes while it is read is never declared identical.
#include "scan/exact.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <set>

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

// One SHA-256 computation.
class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) {
    if (ctx_ == nullptr || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) {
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

// Reads exactly `size` bytes at `offset`; a file that ends early has changed since the walk.
EngineStatus read_exact(int fd, std::uint64_t offset, std::byte* into, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fd, into + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return EngineError::failure(Error::from_errno());
    }
    if (n == 0) return EngineError::failure(Error::message(std::string(platform::kFileChanged)));
    got += static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

// Feeds `count` bytes from `offset` into the digest, one buffer at a time, with a control check before
// each chunk.
EngineStatus hash_stream(EngineContext& ctx, int fd, std::uint64_t offset, std::uint64_t count, Sha256& sha) {
  while (count > 0) {
    if (auto signal = scan_control_check(ctx)) return signal;
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(count, kReadBufferBytes));
    if (auto failed = read_exact(fd, offset, ctx.first_buffer.data(), chunk)) return failed;
    sha.update(ctx.first_buffer.data(), chunk);
    ctx.status.readBytes = saturating_add(ctx.status.readBytes, chunk);
    offset += chunk;
    count -= chunk;
    at_hook("read");
  }
  return std::nullopt;
}

EngineStatus changed_since_open(const platform::IdentityProbe& probe) {
  if (auto same = platform::recheck_unchanged(probe); !same) return EngineError::failure(same.error());
  return std::nullopt;
}

// The candidate's identity; its path is moved in once the file is settled.
IdentifiedCandidate identified(const ScanCandidate& c, const platform::IdentityProbe& probe) {
  return {c.stamp, {}, c.changed_ticks, probe.index_known, probe.file_index, probe.volume, probe.links};
}

enum class Outcome { done, dropped, interrupted };

// Runs one attempt on a file (or pair) until it succeeds, fails for good or the scan is cancelled. A pause
// inside the attempt is waited out and the attempt starts again from its first byte; any other failure is
// recorded against `blame` once any pause is over.
template <class Attempt>
Outcome with_retry(EngineContext& ctx, const std::string& blame, Attempt&& attempt) {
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
    record_scan_error(ctx, fs::path(blame), status->error());
    return Outcome::dropped;
  }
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

EngineStatus sampled_digest(EngineContext& ctx, int fd, std::uint64_t size, bool sampling, std::uint64_t sample,
                            Digest& digest) {
  Sha256 sha;
  if (sampling && sample <= UINT64_MAX / 3 && size > 3 * sample) {
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
    for (std::uint64_t offset : {std::uint64_t{0}, (size - sample) / 2, size - sample}) {
      if (auto status = hash_stream(ctx, fd, offset, sample, sha)) return status;
    }
  } else {
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    if (auto status = hash_stream(ctx, fd, 0, size, sha)) return status;
  }
  digest = sha.finish();
  return std::nullopt;
}

Result<platform::IdentityProbe> open_candidate(const fs::path& path, const platform::Stamp& stamp,
                                               std::uint64_t changed_ticks) {
  auto probe = platform::open_for_read_checked(path, stamp);
  if (!probe) return probe.error();
  if (probe->changed_ticks != changed_ticks) return Error::message(std::string(platform::kFileChanged));
  return probe;
}

Result<platform::IdentityProbe> check_identity(const IdentifiedCandidate& c) {
  auto probe = open_candidate(c.path, c.stamp, c.changed_ticks);
  if (!probe) return probe.error();
  const bool same_file = probe->index_known
                             ? c.index_known && probe->file_index == c.file_index && probe->volume == c.volume
                             : !c.index_known;
  if (!same_file || probe->links != c.links) return Error::message(std::string(kIdentityChanged));
  return probe;
}

namespace {

// Stage partial: size runs, then the digest of three samples (or of the whole file when it is small).
EngineStatus stage_partial(EngineContext& ctx, const Options& options, std::vector<ScanCandidate>& candidates,
                           std::uint64_t sample, DigestGroups& full, DigestGroups& final_list) {
  sort_candidates_by_size(candidates);
  const std::uint64_t min_copies = options.filters.minCopies;
  const auto runs = equal_size_runs(candidates, min_copies);
  std::uint64_t total = 0;
  for (const auto& run : runs) total += run.length;
  start_stage(ctx, ScanStage::partial, total);
  at_hook("partial");

  for (const auto& run : runs) {
    DigestMap map;
    map.reserve(run.length);
    std::map<FileKey, Digest> seen;  // names of one file hash alike: read it once
    for (std::size_t i = run.first; i < run.first + run.length; ++i) {
      const ScanCandidate& c = candidates[i];
      if (auto stop = scan_checkpoint(ctx)) return stop;
      IdentifiedCandidate found;
      Digest digest{};
      const Outcome outcome = with_retry(ctx, c.path, [&]() -> EngineStatus {
        if (auto stop = scan_checkpoint(ctx)) return stop;
        auto probe = open_candidate(c.path, c.stamp, c.changed_ticks);
        if (!probe) return EngineError::failure(probe.error());
        found = identified(c, *probe);
        if (probe->index_known) {
          if (auto it = seen.find({probe->file_index, probe->volume}); it != seen.end()) {
            digest = it->second;
            return std::nullopt;
          }
        }
        if (auto status = sampled_digest(ctx, probe->file.get(), c.stamp.size, true, sample, digest)) return status;
        if (auto changed = changed_since_open(*probe)) return changed;
        if (probe->index_known) seen[{probe->file_index, probe->volume}] = digest;
        return std::nullopt;
      });
      if (outcome == Outcome::interrupted) return EngineError::interrupted();
      if (outcome == Outcome::done) {
        found.path = std::move(candidates[i].path);  // the candidate is not needed after this stage
        insert_by_digest(map, digest, std::move(found));
      }
      ctx.status.done = saturating_add(ctx.status.done, 1);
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
      const Outcome outcome = with_retry(ctx, member.path, [&]() -> EngineStatus {
        if (auto signal = scan_control_check(ctx)) return signal;
        auto probe = check_identity(member);
        if (!probe) return EngineError::failure(probe.error());
        if (member.index_known) {
          if (auto it = seen.find({member.file_index, member.volume}); it != seen.end()) {
            digest = it->second;
            return std::nullopt;
          }
        }
        if (auto status = sampled_digest(ctx, probe->file.get(), member.stamp.size, false, 0, digest)) return status;
        if (auto changed = changed_since_open(*probe)) return changed;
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

// Compares a member with a class's first member, chunk by chunk. Nothing when equal; `different` is set
// when they differ.
EngineStatus compare_files(EngineContext& ctx, const IdentifiedCandidate& first, const IdentifiedCandidate& member,
                           bool& different) {
  different = false;
  if (auto stop = scan_checkpoint(ctx)) return stop;
  auto a = check_identity(first);
  if (!a) return EngineError::failure(a.error());
  auto b = check_identity(member);
  if (!b) return EngineError::failure(b.error());
  ::posix_fadvise(a->file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  ::posix_fadvise(b->file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  std::uint64_t offset = 0;
  std::uint64_t remaining = first.stamp.size;
  while (remaining > 0) {
    if (auto signal = scan_control_check(ctx)) return signal;
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kReadBufferBytes));
    if (auto failed = read_exact(a->file.get(), offset, ctx.first_buffer.data(), chunk)) return failed;
    if (auto failed = read_exact(b->file.get(), offset, ctx.second_buffer.data(), chunk)) return failed;
    ctx.status.readBytes = saturating_add(ctx.status.readBytes, 2 * static_cast<std::uint64_t>(chunk));
    if (std::memcmp(ctx.first_buffer.data(), ctx.second_buffer.data(), chunk) != 0) {
      different = true;
      return std::nullopt;
    }
    offset += chunk;
    remaining -= chunk;
    at_hook("compare");
  }
  // Equal only if neither file changed while it was compared (an append, a rewrite).
  if (auto changed = changed_since_open(*a)) return changed;
  if (auto changed = changed_since_open(*b)) return changed;
  return std::nullopt;
}

// Stage verifying: finalises every group, comparing bytes first when the mode asks for it.
EngineStatus stage_verifying(EngineContext& ctx, const Options& options, DigestGroups& final_list) {
  const bool verify = options.mode == Mode::custom ? options.verifyBytes : options.mode == Mode::deep;
  std::uint64_t total = 0;
  for (const auto& group : final_list) total += group.size();
  start_stage(ctx, ScanStage::verifying, total);
  at_hook("verifying");
  const std::uint64_t min_copies = options.filters.minCopies;

  for (auto& group : final_list) {
    if (auto stop = scan_checkpoint(ctx)) return stop;
    sort_group_members(group);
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
      if (auto probe = check_identity(member); !probe) {
        record_scan_error(ctx, member.path, probe.error());
        continue;
      }
      if (member.index_known && !seen.insert({member.file_index, member.volume}).second) {
        ctx.status.skipped = saturating_add(ctx.status.skipped, 1);
        continue;
      }
      bool placed = false;
      bool dropped = false;
      for (auto& cls : classes) {
        bool different = false;
        const Outcome outcome =
            with_retry(ctx, member.path, [&]() { return compare_files(ctx, cls.front(), member, different); });
        if (outcome == Outcome::interrupted) return EngineError::interrupted();
        if (outcome == Outcome::dropped) {
          dropped = true;
          break;
        }
        if (!different) {
          cls.push_back(member);
          placed = true;
          break;
        }
      }
      if (!placed && !dropped) classes.push_back({member});
    }
    for (auto& cls : classes) {
      if (auto stop = finalize_group(ctx, std::move(cls), min_copies, false)) return stop;
    }
    ctx.status.done = saturating_add(start, count);
  }
  return std::nullopt;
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
  if (auto stop = stage_hashing(ctx, options, full, final_list)) return stop;
  return stage_verifying(ctx, options, final_list);
}

}  // namespace brenza::scan
