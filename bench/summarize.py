#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-3-Clause
"""Turns the JSON output of the benchmark programs (one directory) into Markdown tables."""
import json
import os
import sys


def load(d, name):
    path = os.path.join(d, name + ".json")
    if not os.path.exists(path):
        return None
    with open(path) as f:
        return json.load(f)


def runs(data):
    """run_name -> entry: the median aggregate where repeated, else the single run."""
    out = {}
    if not data:
        return out
    for b in data["benchmarks"]:
        if b.get("error_occurred"):
            out[b["run_name"]] = b
            continue
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "median":
                out[b["run_name"]] = b
        elif b["run_name"] not in out:
            out[b["run_name"]] = b
    return out


def find(rs, prefix):
    for k, v in rs.items():
        if k == prefix or k.startswith(prefix + "/"):
            return v
    return None


def t(b):
    return b["real_time"] if b and not b.get("error_occurred") else float("nan")


def verdict(ok):
    return "met" if ok else "MISSED"


def callgrind(d, kind):
    """(instructions per login, logins) of the callgrind run of one kind, or None."""
    out = os.path.join(d, "callgrind.%s.out" % kind)
    log = os.path.join(d, "callgrind.%s.log" % kind)
    if not (os.path.exists(out) and os.path.exists(log)):
        return None
    total = logins = None
    with open(out) as f:
        for line in f:
            if line.startswith("totals:") or line.startswith("summary:"):
                total = int(line.split()[1])
    with open(log) as f:
        for line in f:
            words = line.split()
            if len(words) == 3 and words[0] == kind and words[1] == "logins":
                logins = int(words[2])
    if not total or not logins:
        return None
    return total / logins, logins


def login_section(d):
    rs = runs(load(d, "bench_login"))
    lines = []
    for tz, title in ((0, "1-3. Warm password login (TZ unset)"),
                      (1, "1-3. Warm password login, TZ=:/etc/localtime (same run, interleaved)")):
        lib = find(rs, "BM_WarmLogin_Library/tz:%d" % tz)
        raw = find(rs, "BM_WarmLogin_RawReplay/tz:%d" % tz)
        asyn = find(rs, "BM_WarmLogin_LibraryAsync/tz:%d" % tz)
        if not (lib or raw):
            continue
        lines += ["### " + title, "", "| | wall µs/login | CPU µs/login (calling thread) |",
                  "|---|---:|---:|"]
        for label, b in (("library, synchronous", lib), ("library, asynchronous", asyn),
                         ("raw replay", raw)):
            if b:
                lines.append("| %s | %.0f | %.0f |" % (label, t(b), b["cpu_time"]))
        paired = find(rs, "BM_WarmLogin_Paired/tz:%d/delay_ms:0" % tz)
        if paired and not paired.get("error_occurred"):
            beyond = paired["cpu_beyond_raw_us"]
            lines += ["", "Paired (library and raw logins alternating, %d pairs): library %.0f µs "
                      "wall / %.0f µs CPU, raw %.0f / %.0f µs per login; library CPU beyond the "
                      "raw replay **%.0f µs** (target ≤ 200 µs: %s); wall ratio %.3f (median of "
                      "the pair ratios %.3f; no target)" % (
                          paired["pairs"], paired["lib_us"], paired["lib_cpu_us"],
                          paired["raw_us"], paired["raw_cpu_us"], beyond, verdict(beyond <= 200),
                          paired["ratio"], paired["ratio_median"])]
        lines.append("")
        if lib and raw:
            lines += ["| connections and handshakes | logins | new TCP | TLS handshakes |"
                      " TCP / TLS per login |", "|---|---:|---:|---:|---:|"]
            for label, b in (("library", lib), ("raw replay", raw)):
                lines.append("| %s | %d | %d | %d | %.4f / %.4f |" % (
                    label, b["logins"], b["tcp"], b["tls"], b["tcp_per_login"],
                    b["tls_per_login"]))
            lines.append("")

    cg = {k: callgrind(d, k) for k in ("lib", "raw")}
    if cg["lib"] and cg["raw"]:
        lines += ["### 1. Instructions per warm login (callgrind, TZ unset)", "",
                  "| | instructions/login | logins counted |", "|---|---:|---:|",
                  "| library | %.0f | %d |" % cg["lib"], "| raw replay | %.0f | %d |" % cg["raw"],
                  "| **library beyond the raw replay** | **%.0f** | |" % (
                      cg["lib"][0] - cg["raw"][0]), ""]

    delayed = find(rs, "BM_WarmLogin_Paired/tz:0/delay_ms:20")
    if delayed and not delayed.get("error_occurred"):
        r = delayed["ratio"]
        lines += ["### 2. Warm login with 20 ms before each reply (TZ unset)", "",
                  "Paired (%d pairs): library %.0f µs, raw %.0f µs per login; ratio of the sums "
                  "**%.4f** (target ≤ 1.01: %s), median of the pair ratios %.4f; CPU of the "
                  "calling thread %.0f against %.0f µs (%.0f µs beyond the raw replay)" % (
                      delayed["pairs"], delayed["lib_us"], delayed["raw_us"], r,
                      verdict(r <= 1.01), delayed["ratio_median"], delayed["lib_cpu_us"],
                      delayed["raw_cpu_us"], delayed["cpu_beyond_raw_us"]), ""]
    return lines


def main():
    d = sys.argv[1]
    out = ["# Benchmark figures", ""]
    out += login_section(d)

    threads = [(k, v) for k, v in runs(load(d, "bench_login")).items()
               if k.startswith("BM_WarmLogin_Threads/")]
    if threads:
        out += ["### 2, many threads. Warm logins with 20 ms before each reply, logins/s over all "
                "threads", "",
                "| threads | library | raw replay | library / raw (target ≥ 0.90) | "
                "library TCP / TLS per login | raw TCP / TLS per login |",
                "|---:|---:|---:|---:|---|---|"]
        for k, b in sorted(threads, key=lambda kv: int(kv[0].split("threads:")[1].split("/")[0])):
            n = int(k.split("threads:")[1].split("/")[0])
            if b.get("error_occurred"):
                out.append("| %d | %s | | | | |" % (n, b.get("error_message", "error")))
                continue
            out.append("| %d | %.1f | %.1f | %.3f %s | %.4f / %.4f | %.4f / %.4f |" % (
                n, b["lib_logins_per_s"], b["raw_logins_per_s"], b["ratio"],
                verdict(b["ratio"] >= 0.9), b["lib_tcp_per_login"], b["lib_tls_per_login"],
                b["raw_tcp_per_login"], b["raw_tls_per_login"]))
        out.append("")

    rs = runs(load(d, "bench_cold"))
    if rs:
        out += ["### 4. Cold first login in a fresh process (mean of 10 children, µs)", ""]
        modes = [("first run (empty data dir)", find(rs, "BM_ColdFirstLogin/first_run:1")),
                 ("restart (data dir kept)", find(rs, "BM_ColdFirstLogin/first_run:0"))]
        modes = [(k, v) for k, v in modes if v]
        phases = ["host_app", "host_setup", "raw_db_open", "raw_curl_first", "lib_machine_id",
                  "lib_config", "lib_store_open", "lib_registry", "lib_first_login",
                  "lib_second_login", "child_process_wall"]
        out.append("| phase | " + " | ".join(k for k, _ in modes) + " |")
        out.append("|---|" + "---:|" * len(modes))
        for p in phases:
            out.append("| %s | " % p + " | ".join("%.0f" % v.get(p + "_us", float("nan"))
                                                   for _, v in modes) + " |")
        out.append("| **library total (lib_machine_id..lib_first_login)** | " + " | ".join(
            "%.0f" % (v["real_time"] * 1000) for _, v in modes) + " |")
        out.append("")

    if rs and any(k.startswith("BM_ColdLogin_CtlVsFloor") for k in rs):
        out += ["### 4. `accountctl login` against its floor (median of 20 pairs, interleaved, ms)",
                "",
                "| start | accountctl: answer | floor: answer | ratio (target ≤ 1.3) | "
                "accountctl: exit | floor: exit |",
                "|---|---:|---:|---:|---:|---:|"]
        for label, key in (("first run (empty data dir)", "BM_ColdLogin_CtlVsFloor/first_run:1"),
                           ("restart (data dir kept)", "BM_ColdLogin_CtlVsFloor/first_run:0")):
            b = find(rs, key)
            if b and not b.get("error_occurred"):
                ratio = b["answer_ratio"]
                out.append("| %s | %.1f | %.1f | **%.2f** %s | %.1f | %.1f |" % (
                    label, b["ctl_answer_us"] / 1000, b["floor_answer_us"] / 1000, ratio,
                    verdict(ratio <= 1.3), b["ctl_exit_us"] / 1000, b["floor_exit_us"] / 1000))
        out.append("")

    rs = runs(load(d, "bench_accounts"))
    if rs:
        ctl = find(rs, "BM_CtlCommands_StoredAccounts")
        if ctl and not ctl.get("error_occurred"):
            sizes = sorted(int(k.split("_n")[1]) for k in ctl if k.startswith("login_ms_n"))
            out += ["### Stored accounts: accountctl commands (median of the samples, ms)", "",
                    "| accounts | login | use | remove | login, use, remove beyond %d "
                    "(target ≤ 1000 at 100,000) |" % sizes[0], "|---:|---:|---:|---:|---|"]
            for n in sizes:
                extra = ""
                if n != sizes[0]:
                    e = [ctl["%s_extra_ms_n%d" % (c, n)] for c in ("login", "use", "remove")]
                    extra = "%.0f, %.0f, %.0f" % tuple(e)
                    if n == 100000:
                        extra += " " + verdict(max(e) <= 1000)
                out.append("| %d | %.0f | %.0f | %.0f | %s |" % (
                    n, ctl["login_ms_n%d" % n], ctl["use_ms_n%d" % n], ctl["remove_ms_n%d" % n],
                    extra))
            out.append("")
        rows = []
        for label, key, unit in (
                ("registry built (store read, host list filled)", "BM_RegistryBuild", "ms"),
                ("host list filled, keyed", "BM_HostListFill_Keyed", "ms"),
                ("host list filled, searched from the front (before)",
                 "BM_HostListFill_LinearSearch", "ms"),
                ("host list `find(name)`", "BM_HostListFind", "µs"),
                ("host list removal", "BM_HostListRemove", "µs"),
                ("store look-up by name, indexed", "BM_StoreLookupByName", "µs"),
                ("store look-up by user-domain ID, indexed", "BM_StoreLookupByUserDomainId",
                 "µs")):
            cells = []
            for n in (10, 1000, 100000, 1000000):
                name = "%s/accounts:%d" % (key, n)
                if key == "BM_StoreLookupByName":
                    name += "/indexed:1"
                b = find(rs, name)
                cells.append("%.3g %s" % (t(b), unit) if b and not b.get("error_occurred")
                             else "—")
            rows.append("| %s | %s |" % (label, " | ".join(cells)))
        out += ["### Stored accounts: what grows with them", "",
                "| cost | 10 | 1,000 | 100,000 | 1,000,000 |", "|---|---|---|---|---|"] + rows + [""]

    data = load(d, "bench_registry")
    if data:
        rate = {}
        usable = {}
        for b in data["benchmarks"]:
            if b.get("error_occurred"):
                continue
            name = b["run_name"]
            parts = dict(p.split(":", 1) for p in name.split("/")[1:] if ":" in p)
            if name.startswith("BM_LoginAccount_Usable/"):
                usable[(int(parts["tz"]), int(parts.get("reused", 0)), int(parts["threads"]))] = \
                    b["items_per_second"]
                continue
            if not name.startswith("BM_RegistryCheck_"):
                continue
            kind = "lib" if "_Library" in name else "raw"
            rate[(kind, int(parts["tz"]), int(parts["accounts"]), int(parts["threads"]))] = \
                b["items_per_second"]
        for tz, title in ((0, "5. Registry logged-in check, checks/s over all threads (TZ unset)"),
                          (1, "5. Registry logged-in check, TZ=:/etc/localtime (same run)")):
            out += ["### " + title, "",
                    "| accounts | threads | library | raw locked map | library / raw |",
                    "|---:|---:|---:|---:|---:|"]
            for key in sorted(k for k in rate if k[0] == "lib" and k[1] == tz):
                lib = rate[key]
                raw = rate.get(("raw",) + key[1:], float("nan"))
                out.append("| %d | %d | %.0f | %.0f | %.2f |" % (key[2], key[3], lib, raw,
                                                                 lib / raw))
            out.append("")
        if usable:
            out += ["### 13. `loginAccount()` for a usable account, calls/s over all threads", "",
                    "| TZ | host record | threads | calls/s | against 1 thread |",
                    "|---|---|---:|---:|---:|"]
            for tz, reused, n in sorted(usable):
                one = usable.get((tz, reused, 1), float("nan"))
                out.append("| %s | %s | %d | %.0f | %.2f |" % (
                    "named" if tz else "unset", "reused" if reused else "made per call", n,
                    usable[(tz, reused, n)], usable[(tz, reused, n)] / one))
            out.append("")

    rs = runs(load(d, "bench_store"))
    if rs:
        out += ["### 6. Store insert and read", "",
                "| operation | library µs/op | raw SQLCipher µs/op | library / raw |",
                "|---|---:|---:|---:|"]
        for op in ("Insert", "Read"):
            if not find(rs, "BM_Store%s_Library" % op):
                continue
            lib = find(rs, "BM_Store%s_Library" % op)
            raw = find(rs, "BM_Store%s_RawSqlcipher" % op)
            if lib and raw:
                out.append("| %s | %.1f | %.1f | %.2f |" % (op.lower(), t(lib), t(raw),
                                                           t(lib) / t(raw)))
        out.append("")

    rs = runs(load(d, "bench_stop"))
    if rs:
        out += ["### 7. Stop latency during a waiting poll (15 samples)", "",
                "| | mean ms | worst ms | target < 50 ms |", "|---|---:|---:|---|"]
        for label, key in (("stop request", "BM_StopLatency_StopRequest"),
                           ("destructor", "BM_StopLatency_Destructor"),
                           ("bare QThread baseline", "BM_StopLatency_RawThread")):
            b = find(rs, key)
            if b:
                ok = b["worst_ms"] < 50
                out.append("| %s | %.3f | %.3f | %s |" % (label, t(b), b["worst_ms"],
                                                         verdict(ok) if "Raw" not in key else ""))
        out.append("")

    rs = runs(load(d, "bench_memory"))
    if rs:
        out += ["### 8. Resident size over 10,000 logins", "",
                "| | after warm-up KiB | end KiB | growth KiB | target ≤ 1024 KiB |",
                "|---|---:|---:|---:|---|"]
        for label, key in (("library", "BM_Memory_Library"), ("raw libcurl", "BM_Memory_RawCurl")):
            b = find(rs, key)
            if b and not b.get("error_occurred"):
                out.append("| %s | %.0f | %.0f | %.0f | %s |" % (
                    label, b["rss_after_warmup_kib"], b["rss_end_kib"], b["growth_kib"],
                    verdict(b["growth_kib"] <= 1024) if key.endswith("Library") else ""))
        out.append("")
    print("\n".join(out))


if __name__ == "__main__":
    main()
