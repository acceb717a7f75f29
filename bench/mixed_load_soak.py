#!/usr/bin/env python3
"""The program's memory over a long mixed load.

Starts the built program the way its page tests do (a home and runtime folder
of its own, the page's hook script, its own Xvfb display), with peers private
to the run: a Firebird test server on a free port (scripts/peers/firebird) and
MyInvois played by bench/myinvois_peer. It then drives the running program
through its loopback API at a paced rate (posts, re-posts, voids, customer and
product lists with answers of several MiB, workbook exports, e-invoices, the
second display's polls) while its page calls commands over the bridge, and
every minute writes the program's VmRSS, VmHWM, open descriptors and threads
with the requests done so far to a CSV. At the end it writes a summary: RSS at
start, at 60 minutes and at the end, the growth an hour over the last 40
minutes (a least-squares slope), requests and errors by kind.

  bench/mixed_load_soak.py --program build-release/src/app/vontrel \
      --myinvois-peer build-release/bench/myinvois_peer --folder /tmp/soak-after --minutes 100
  bench/mixed_load_soak.py --summarise /tmp/soak-after/samples.csv
  bench/mixed_load_soak.py --watch PID --folder /tmp/soak-watch --minutes 100
"""

import argparse
import csv
import http.client
import json
import os
import random
import shutil
import signal
import sqlite3
import subprocess
import sys
import threading
import time
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
FIXTURES = REPO / "tests" / "fixtures" / "accounting"
# What a posting, the lists, the export and the e-invoice read beside each
# other, in the order their own tests load them.
FIXTURE_FILES = ["schema.sql", "generators.sql", "posting.sql", "loyalty.sql", "bill_documents.sql",
                 "posting_run.sql", "stock_items.sql", "customers.sql"]
# Of the customers' fixture only the layout the list reads, before its first
# rows: its rows and CONTROLACCOUNT are the posting fixtures' already.
LAYOUT_ONLY = {"customers.sql": ("\nINSERT INTO ", ["  ADD CONTROLACCOUNT D_ACCCODE,\n"])}
CLIENT_ID = "soak-client-0001"
CLIENT_SECRET = "soak-secret-of-the-shop"
ITEMS = [("A100", 2.5), ("B200", 3.1), ("BAG", 0.2)]
# Relative weights of the loopback requests; the page's commands come on top
# (three every two seconds).
MIX = {"post": 32, "repost": 9, "void": 6, "customer_list": 6, "product_list": 6, "export": 4,
       "einvoice": 7, "health": 15, "second_display": 15}
# A wait for anything of the run: long enough on a machine at a load of
# several times its cores.
ANSWER_TIMEOUT_S = 300


def log(text):
    print(time.strftime("%H:%M:%S ") + text, file=sys.stderr, flush=True)


def run_checked(args, env=None, text_input=None):
    done = subprocess.run(args, env=env, input=text_input, capture_output=True, text=True,
                          timeout=ANSWER_TIMEOUT_S * 4)
    if done.returncode != 0:
        raise RuntimeError(f"{args[0]} failed ({done.returncode}): {done.stdout[-2000:]} {done.stderr[-2000:]}")
    return done.stdout


def shell_assignments(path):
    values = {}
    for line in Path(path).read_text().splitlines():
        line = line.strip()
        if line.startswith("export "):
            line = line[len("export "):]
        name, sep, value = line.partition("=")
        if sep:
            values[name] = value.strip("'\"")
    return values


class Firebird:
    """The Firebird test peer in a folder of the run's own."""

    def __init__(self, folder):
        self.folder = folder
        self.env = dict(os.environ, VONTREL_FB_TEST_DIR=str(folder))
        self.env.pop("VONTREL_PEERS_ENV", None)
        self.env.pop("VONTREL_FB_TEST_PORT", None)
        run_checked([str(REPO / "scripts" / "peers" / "firebird"), "start"], env=self.env)
        values = shell_assignments(folder / "peer.env")
        self.server = f"{values['VONTREL_FB_TEST_HOST']}/{values['VONTREL_FB_TEST_PORT']}"
        self.password = values["VONTREL_FB_TEST_PASSWORD"]

    def stop(self):
        subprocess.run([str(REPO / "scripts" / "peers" / "firebird"), "stop"], env=self.env, timeout=600)

    def isql(self, script):
        path = self.folder / f"script-{time.monotonic_ns()}.sql"
        path.write_text(script)
        try:
            run_checked(["isql-fb", "-q", "-b", "-i", str(path)])
        finally:
            path.unlink()

    def database_create(self, path, items, customers):
        def quoted(text):
            return "'" + text.replace("'", "''") + "'"
        where = quoted(f"{self.server}:{path}")
        self.isql(f"SET SQL DIALECT 3;\nCREATE DATABASE {where} USER 'SYSDBA' PASSWORD {quoted(self.password)} "
                  "PAGE_SIZE 8192 DEFAULT CHARACTER SET NONE;\n")
        run_checked(["gfix", "-user", "SYSDBA", "-password", self.password, "-write", "async",
                     f"{self.server}:{path}"])
        script = f"CONNECT {where} USER 'SYSDBA' PASSWORD {quoted(self.password)};\n"
        for fixture in FIXTURE_FILES:
            script += fixture_text(fixture) + "\nCOMMIT;\n"
        self.isql(script + fill_sql(items, customers) + "COMMIT;\n")


def fixture_text(name):
    text = (FIXTURES / name).read_text()
    if name not in LAYOUT_ONLY:
        return text
    rows_start, made_before = LAYOUT_ONLY[name]
    if rows_start not in text or not all(part in text for part in made_before):
        raise RuntimeError(f"{name} is no longer laid out as this run expects")
    text = text[:text.index(rows_start)]
    for part in made_before:
        text = text.replace(part, "")
    return text


def fill_sql(items, customers):
    """Stock items with 3 units and 2 barcodes each, and customers with a
    branch each: enough that a list answer is several MiB."""
    return (
        "SET TERM ^;\n"
        "EXECUTE BLOCK AS DECLARE I INTEGER = 0; DECLARE C VARCHAR(30); DECLARE K VARCHAR(10); BEGIN WHILE (I < "
        f"{items}) DO BEGIN C = 'SOAK' || LPAD(:I, 6, '0'); "
        "INSERT INTO ST_ITEM (DOCKEY, CODE, DESCRIPTION, ISACTIVE, STOCKCONTROL, LASTMODIFIED, SLTAX, DEFUOM_SL) "
        "VALUES (500000 + :I, :C, 'Barang runcit nombor ' || :I, TRUE, TRUE, 1700000000 + :I, 'SV8', 'PCS'); "
        "INSERT INTO ST_ITEM_UOM (DTLKEY, CODE, UOM, RATE, REFCOST, REFPRICE, ISBASE) VALUES (5000000 + :I * 3, :C, "
        "'PCS', 1, 1.2, 2.5, TRUE); "
        "INSERT INTO ST_ITEM_UOM (DTLKEY, CODE, UOM, RATE, REFCOST, REFPRICE, ISBASE) VALUES (5000001 + :I * 3, :C, "
        "'BOX', 12, 14, 28, FALSE); "
        "INSERT INTO ST_ITEM_UOM (DTLKEY, CODE, UOM, RATE, REFCOST, REFPRICE, ISBASE) VALUES (5000002 + :I * 3, :C, "
        "'CTN', 48, 56, 110, FALSE); "
        "INSERT INTO ST_ITEM_BARCODE (AUTOKEY, CODE, UOM, BARCODE) VALUES (5000000 + :I * 2, :C, 'PCS', '957' || "
        "LPAD(:I, 10, '0')); "
        "INSERT INTO ST_ITEM_BARCODE (AUTOKEY, CODE, UOM, BARCODE) VALUES (5000001 + :I * 2, :C, 'BOX', '958' || "
        "LPAD(:I, 10, '0')); "
        "I = I + 1; END "
        f"I = 0; WHILE (I < {customers}) DO BEGIN K = '3S' || LPAD(:I, 6, '0'); "
        "INSERT INTO AR_CUSTOMER (CODE, COMPANYNAME, CONTROLACCOUNT, LASTMODIFIED) "
        "VALUES (:K, 'Pelanggan Kedai Runcit Sdn Bhd ' || :I, '300-000', 1700000000 + :I); "
        "INSERT INTO AR_CUSTOMERBRANCH (DTLKEY, CODE, BRANCHTYPE, BRANCHNAME, ADDRESS1, ADDRESS2, CITY, STATE, "
        "PHONE1, MOBILE, COUNTRY) VALUES (5000000 + :I, :K, 'B', 'BILLING', 'No ' || :I || ' Jalan Soak 3', "
        "'Taman Ujian', 'Shah Alam', 'Selangor', '03-5511' || LPAD(:I, 4, '0'), '012-34' || LPAD(:I, 5, '0'), "
        "'MY'); "
        "I = I + 1; END END^\n"
        "SET TERM ;^\n")


class Xvfb:
    """A display of the run's own, whose number the server picks."""

    def __init__(self):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp", "-screen", "0",
                                         "1280x1024x24"], pass_fds=(write_end,), stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as numbers:
            number = numbers.readline().strip()
        if not number:
            raise RuntimeError("Xvfb named no display")
        self.name = ":" + number

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=60)


class MyInvois:
    """bench/myinvois_peer: the fake MyInvois as a process of the run's own."""

    def __init__(self, program):
        self.process = subprocess.Popen([str(program), CLIENT_ID, CLIENT_SECRET], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)
        self.where = json.loads(self.process.stdout.readline())

    def stop(self):
        """What the fake says it took, once it ends."""
        output, _ = self.process.communicate(timeout=120)
        return json.loads(output.strip().splitlines()[-1]) if output.strip() else {}


def shop_prepare(shop, blank_database, myinvois):
    shop.mkdir(parents=True)
    database = shop / "vontrel-0001.sqlite"
    shutil.copyfile(blank_database, database)
    settings = {
        "g_einvApiHostProduction": myinvois["production_host"],
        "g_einvApiHostSandbox": myinvois["sandbox_host"],
        "g_einvCaFile": myinvois["ca_file"],
        "g_einvConnectTo": ",".join(myinvois["connect_to"]),
    }
    with sqlite3.connect(database) as db:
        for key, value in settings.items():
            changed = db.execute("UPDATE setting_preference SET VALUE = ? WHERE CODE = ?", (f"[{value}]", key))
            if changed.rowcount != 1:
                raise RuntimeError(f"the shop database has no setting {key}")


class Program:
    """The program on the shop folder, as the page tests start it."""

    def __init__(self, program, root, shop, display, extra_env=None, poll_s=0.2):
        self.root = root
        self.output = root / "page.out"
        runtime = root / "run"
        (root / "home").mkdir(parents=True)
        runtime.mkdir(mode=0o700, parents=True)
        env = {
            "HOME": str(root / "home"),
            "XDG_RUNTIME_DIR": str(runtime),
            "VONTREL_TEST_HOOK_SCRIPT": str(REPO / "bench" / "mixed_load_page.js"),
            "VONTREL_TEST_HOOK_OUTPUT": str(self.output),
            "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
            "DISPLAY": display,
            "PATH": "/usr/bin:/bin",
        }
        env.update(extra_env or {})
        started = time.monotonic()
        with open(root / "program.log", "wb") as errors:
            self.process = subprocess.Popen([str(program), str(shop)], env=env, stdin=subprocess.DEVNULL,
                                            stdout=errors, stderr=errors)
        self.pid = self.process.pid
        ready = self.report("ready", ANSWER_TIMEOUT_S, poll_s)
        if ready is None or "port" not in ready:
            raise RuntimeError(f"the page never said its port: {ready}")
        self.port = int(ready["port"])
        self.ready_s = time.monotonic() - started
        tokens = list((runtime / "vontrel").glob("api-token-*"))
        if len(tokens) != 1:
            raise RuntimeError(f"expected one token file, found {tokens}")
        self.token = tokens[0].read_text()

    def report(self, kind, wait_s=0.0, poll_s=0.2):
        """The last line the page reported with this kind."""
        deadline = time.monotonic() + wait_s
        while True:
            found = None
            if self.output.exists():
                for line in self.output.read_text(errors="replace").splitlines():
                    try:
                        entry = json.loads(line)
                    except ValueError:
                        continue
                    if entry.get("kind") == kind:
                        found = entry
            if found is not None or time.monotonic() >= deadline or self.process.poll() is not None:
                return found
            time.sleep(poll_s)

    def stop(self):
        self.process.terminate()
        try:
            return self.process.wait(timeout=120)
        except subprocess.TimeoutExpired:
            self.process.kill()
            return self.process.wait(timeout=60)


def process_sample(pid):
    """VmRSS and VmHWM in KiB, VmRSS's anonymous and file-backed parts (the
    second is mapped library and data pages, which the system may take
    back), threads and open descriptors of the process."""
    fields = {}
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        name, _, value = line.partition(":")
        fields[name] = value.split()[0] if value.split() else ""
    return {"rss_kb": int(fields["VmRSS"]), "hwm_kb": int(fields["VmHWM"]), "rss_anon_kb": int(fields["RssAnon"]),
            "rss_file_kb": int(fields["RssFile"]), "threads": int(fields["Threads"]),
            "fds": len(os.listdir(f"/proc/{pid}/fd"))}


class Tally:
    """Requests done and failed by kind, with the first failures' texts and
    how long each answer took."""

    def __init__(self):
        self.lock = threading.Lock()
        self.done = {kind: 0 for kind in MIX}
        self.failed = {kind: 0 for kind in MIX}
        self.failures = []
        self.seconds = {kind: [] for kind in MIX}

    def count(self, kind, failure=None, seconds=None):
        with self.lock:
            self.done[kind] += 1
            if seconds is not None and failure is None:
                self.seconds[kind].append(seconds)
            if failure is not None:
                self.failed[kind] += 1
                if len(self.failures) < 40:
                    self.failures.append(f"{kind}: {failure[:400]}")

    def totals(self):
        with self.lock:
            return sum(self.done.values()), sum(self.failed.values())

    def answer_ms(self):
        """Of each kind, the median and the 90th percentile of its answers' times."""
        with self.lock:
            taken = {kind: sorted(times) for kind, times in self.seconds.items() if times}
        return {kind: {"median": round(1000 * times[len(times) // 2], 2),
                       "p90": round(1000 * times[len(times) * 9 // 10], 2)} for kind, times in taken.items()}


def bill(number, rng):
    lines = []
    for _ in range(1 + rng.randrange(3)):
        code, price = rng.choice(ITEMS)
        qty = 1 + rng.randrange(3)
        lines.append({"itemcode": code, "description": code, "qty": qty, "uom": "UNIT", "rate": 1,
                      "unitprice": price, "amount": round(qty * price, 2), "location": "----"})
    cents = round(sum(line["amount"] for line in lines) * 100)
    body = {"billNo": number,
            "sl_cs": {"docno": number, "docdate": "2024-06-01", "code": "300-C0001", "companyname": "Cash Customer",
                      "docamt": cents / 100, "docref4": "10:11:12"},
            "sl_csdtl": lines}
    payments_split(body, rng)
    return body


def payments_split(body, rng):
    """Cash and card at random, settling the bill to the cent."""
    cents = round(body["sl_cs"]["docamt"] * 100)
    card = rng.randrange(cents + 1)
    payments = []
    if cents - card > 0:
        payments.append({"payment_name": "CASH", "payment_type": "CASH", "account_code": "",
                         "amount": (cents - card) / 100})
    if card > 0:
        payments.append({"payment_name": "VISA", "payment_type": "VISA", "account_code": "310-001",
                         "amount": card / 100})
    body["payment_received"] = payments


class Load:
    """The paced requests of the run, on a few keep-alive connections."""

    def __init__(self, program, firebird, database, tally, rate, seed):
        self.program = program
        self.db_headers = {"x-ardenoacc-db-in": "2", "x-ardenoacc-server-ip": firebird.server,
                           "x-ardenoacc-db-filename": str(database), "x-ardenoacc-fb-user": "SYSDBA",
                           "x-ardenoacc-fb-password": firebird.password}
        self.tally = tally
        self.interval = 1.0 / rate
        self.rng = random.Random(seed)
        self.lock = threading.Lock()
        self.next_number = 0
        self.posted = []  # bills whose last posting stands, for re-posts and voids
        self.next_at = time.monotonic()
        self.stopping = threading.Event()
        self.kinds = list(MIX)
        self.weights = [MIX[kind] for kind in self.kinds]

    def take(self):
        """The next request's kind, once its time has come (none when the
        run stops); a worker that falls behind does not catch up in a burst."""
        with self.lock:
            now = time.monotonic()
            self.next_at = max(self.next_at + self.interval, now)
            wait = self.next_at - now
            kind = self.rng.choices(self.kinds, self.weights)[0]
        if self.stopping.wait(wait):
            return None
        return kind

    def body_for(self, kind):
        with self.lock:
            if kind in ("repost", "void") and self.posted:
                number, body = self.posted.pop(self.rng.randrange(len(self.posted)))
                body = json.loads(json.dumps(body))
                if kind == "repost":
                    payments_split(body, self.rng)
                    body["repost"] = True
                else:
                    body["sl_cs"]["cancelled"] = True
                return number, body
            self.next_number += 1
            number = f"MX{self.next_number:07d}"
            return number, bill(number, self.rng)

    def request(self, kind):
        """Method, path, body and whether the accounting database is named."""
        if kind in ("post", "repost", "void"):
            number, body = self.body_for(kind)
            return "POST", "/post_bill", body, (number, body)
        if kind == "customer_list":
            return "POST", "/customer_list", {"syncCustomerType": 2}, None
        if kind == "product_list":
            return "POST", "/product_list", {}, None
        if kind == "export":
            return "POST", "/export_excel_data", {"mode": "items", "stockGroupMode": "all"}, None
        if kind == "einvoice":
            with self.lock:
                self.next_number += 1
                number = f"EV{self.next_number:07d}"
            return "POST", "/submit_einvoice", {"docno": number, "bill": {"docno": number, "docamt": 10.6},
                                                "irbmClientId": CLIENT_ID, "irbmClientSecret": CLIENT_SECRET}, None
        if kind == "health":
            return "GET", "/health", None, None
        return "GET", "/second-display/state", None, None

    def exchange(self, connection, kind):
        method, path, body, posting = self.request(kind)
        headers = {"x-vontrel-token": self.program.token}
        data = None
        if body is not None:
            headers.update(self.db_headers)
            headers["Content-Type"] = "application/json"
            data = json.dumps(body).encode()
        connection.request(method, path, body=data, headers=headers)
        answer = connection.getresponse()
        text = answer.read()
        failure = answer_failure(kind, answer.status, text)
        if posting is not None and failure is None and not posting[1]["sl_cs"].get("cancelled"):
            with self.lock:
                self.posted.append(posting)
        return failure, len(text)

    def worker(self, sizes):
        connection = None
        while True:
            kind = self.take()
            if kind is None:
                break
            if connection is None:
                connection = http.client.HTTPConnection("127.0.0.1", self.program.port, timeout=ANSWER_TIMEOUT_S)
            began = time.monotonic()
            try:
                failure, size = self.exchange(connection, kind)
                with self.lock:
                    sizes[kind] = max(sizes.get(kind, 0), size)
            except (OSError, http.client.HTTPException) as error:
                failure = f"{type(error).__name__}: {error}"
                connection.close()
                connection = None
            self.tally.count(kind, failure, time.monotonic() - began)
        if connection is not None:
            connection.close()


def answer_failure(kind, status, text):
    """What is wrong with an answer, or none when it is what the kind asks."""
    if status != 200:
        return f"HTTP {status}: {text[:300]!r}"
    if kind in ("health", "second_display", "export"):
        return None
    try:
        body = json.loads(text)
    except ValueError:
        return f"not JSON: {text[:300]!r}"
    if kind in ("post", "repost", "void") and (not isinstance(body, dict) or body.get("status") != "Posted"):
        return f"not posted: {text[:300]!r}"
    if kind == "einvoice" and (not isinstance(body, dict) or body.get("ok") is not True):
        return f"not accepted: {text[:300]!r}"
    return None


# The resident size at the minute's mark, and its least, median and largest
# over the minute's samples: a list answer of several MiB in flight at the
# mark moves the first by tens of MB, the least is what the program keeps.
RSS_COLUMNS = ["minute", "elapsed_s", "rss_kb", "hwm_kb", "rss_anon_kb", "rss_file_kb", "fds", "threads",
               "rss_floor_kb", "rss_median_kb", "rss_peak_kb", "rss_anon_floor_kb"]
COLUMNS = RSS_COLUMNS + ["requests", "errors", "page_commands", "page_errors"]


class RssWatch(threading.Thread):
    """The process's VmRSS every `interval_s`, gathered a minute at a time."""

    def __init__(self, pid, interval_s):
        super().__init__(daemon=True)
        self.pid = pid
        self.interval_s = interval_s
        self.lock = threading.Lock()
        self.samples = []
        self.stopping = threading.Event()

    def run(self):
        while not self.stopping.wait(self.interval_s):
            try:
                sample = process_sample(self.pid)
            except (OSError, KeyError, ValueError):
                return
            with self.lock:
                self.samples.append((sample["rss_kb"], sample["rss_anon_kb"]))

    def minute_taken(self, now):
        """Least, median and largest since the last call (the mark's own
        sample among them), and the least anonymous part."""
        with self.lock:
            samples, self.samples = self.samples + [(now["rss_kb"], now["rss_anon_kb"])], []
        rss = sorted(sample[0] for sample in samples)
        return {"rss_floor_kb": rss[0], "rss_median_kb": rss[len(rss) // 2], "rss_peak_kb": rss[-1],
                "rss_anon_floor_kb": min(sample[1] for sample in samples)}


def rss_row(start, pid, watch, minute):
    """The mark's sample; from the first minute on, with the minute's least,
    median and largest (the start's mark has no minute behind it)."""
    row = {"minute": minute, "elapsed_s": round(time.monotonic() - start, 1)}
    row.update(process_sample(pid))
    spread = watch.minute_taken(row)
    row.update(spread if minute > 0 else {column: "" for column in spread})
    return row


def sample_row(start, program, tally, minute, watch):
    row = rss_row(start, program.pid, watch, minute)
    row["requests"], row["errors"] = tally.totals()
    page = program.report("page") or {}
    row["page_commands"] = page.get("done", 0) + page.get("failed", 0)
    row["page_errors"] = page.get("failed", 0)
    return row


def slope_mb_an_hour(rows, column):
    """The least-squares slope of the column over elapsed time, in MB an hour."""
    rows = [row for row in rows if row.get(column) not in (None, "")]
    if len(rows) < 2:
        return None
    xs = [float(row["elapsed_s"]) / 3600 for row in rows]
    ys = [int(row[column]) / 1000 for row in rows]
    mean_x, mean_y = sum(xs) / len(xs), sum(ys) / len(ys)
    spread = sum((x - mean_x) ** 2 for x in xs)
    if spread == 0:
        return None
    return sum((x - mean_x) * (y - mean_y) for x, y in zip(xs, ys)) / spread


def summary_of(rows):
    """The figures of a run from its samples."""
    def at(minute):
        found = [row for row in rows if int(row["minute"]) <= minute]
        return int(found[-1]["rss_kb"]) / 1000 if found else None
    last = int(rows[-1]["minute"])
    tail = [row for row in rows if int(row["minute"]) >= last - 40]
    slopes = {}
    for column in ("rss_kb", "rss_floor_kb", "rss_median_kb", "rss_anon_floor_kb", "rss_file_kb"):
        slope = slope_mb_an_hour(tail, column)
        slopes[column] = None if slope is None else round(slope, 2)
    floors = [int(row["rss_floor_kb"]) / 1000 for row in rows if row.get("rss_floor_kb") not in (None, "")]
    return {
        "minutes": last,
        "rss_start_mb": int(rows[0]["rss_kb"]) / 1000,
        "rss_60_min_mb": at(60),
        "rss_end_mb": int(rows[-1]["rss_kb"]) / 1000,
        "growth_mb_an_hour_last_40_min": slopes,
        "rss_floor_first_last_mb": [floors[0], floors[-1]] if floors else None,
        "hwm_end_mb": int(rows[-1]["hwm_kb"]) / 1000,
        "fds_first_last": [int(rows[0]["fds"]), int(rows[-1]["fds"])],
        "threads_first_last": [int(rows[0]["threads"]), int(rows[-1]["threads"])],
    }


def read_samples(path):
    with open(path, newline="") as samples:
        return list(csv.DictReader(samples))


def load_run(args, program, firebird, database, out):
    """The paced load for `args.minutes`, sampled every minute."""
    tally = Tally()
    load = Load(program, firebird, database, tally, args.rate, args.seed)
    sizes = {}
    workers = [threading.Thread(target=load.worker, args=(sizes,), daemon=True) for _ in range(args.connections)]
    watch = RssWatch(program.pid, args.sample_seconds)
    watch.start()
    start = time.monotonic()
    rows = []
    with open(out / "samples.csv", "w", newline="") as samples:
        writer = csv.DictWriter(samples, fieldnames=COLUMNS)
        writer.writeheader()
        try:
            for minute in range(args.minutes + 1):
                if minute > 0:
                    time.sleep(max(0.0, start + 60 * minute - time.monotonic()))
                if program.process.poll() is not None:
                    raise RuntimeError(f"the program ended with {program.process.returncode} at minute {minute}")
                rows.append(sample_row(start, program, tally, minute, watch))
                writer.writerow(rows[-1])
                samples.flush()
                log(f"minute {minute}: {rows[-1]}")
                if minute == 0:
                    for worker in workers:
                        worker.start()
        finally:
            watch.stopping.set()
            load.stopping.set()
            for worker in workers:
                worker.join(timeout=ANSWER_TIMEOUT_S)
    return rows, tally, sizes


def watch_only(args):
    """The samples of a process another run started, without a load."""
    out = Path(args.folder)
    out.mkdir(parents=True, exist_ok=True)
    watch = RssWatch(args.watch, args.sample_seconds)
    watch.start()
    start = time.monotonic()
    log(f"watching process {args.watch} from now, minute 0")
    with open(out / "watch.csv", "w", newline="") as samples:
        writer = csv.DictWriter(samples, fieldnames=RSS_COLUMNS)
        writer.writeheader()
        for minute in range(args.minutes + 1):
            time.sleep(max(0.0, start + 60 * minute - time.monotonic()))
            try:
                writer.writerow(rss_row(start, args.watch, watch, minute))
            except (OSError, KeyError, ValueError):
                break
            samples.flush()
    watch.stopping.set()
    return 0


def run(args):
    out = Path(args.folder).resolve()
    out.mkdir(parents=True)
    stops = []
    try:
        firebird = Firebird(out / "firebird")
        stops.append(firebird.stop)
        database = out / "firebird" / "accounting.fdb"
        firebird.database_create(database, args.items, args.customers)
        log(f"accounting database filled on {firebird.server}")
        myinvois = MyInvois(args.myinvois_peer)
        stops.append(lambda: log(f"MyInvois took: {myinvois.stop()}"))
        display = Xvfb()
        stops.append(display.stop)
        shop_prepare(out / "program" / "shop", args.blank_database, myinvois.where)
        program = Program(args.program, out / "program", out / "program" / "shop", display.name,
                          program_environment(args.program_env))
        stops.append(lambda: log(f"the program ended with {program.stop()}"))
        log(f"program {program.pid} answers on port {program.port} (display {display.name})")
        rows, tally, sizes = load_run(args, program, firebird, database, out)
        page = program.report("page") or {}
        summary = summary_of(rows)
        summary.update({"requests": tally.done, "errors": tally.failed, "answer_ms": tally.answer_ms(),
                        "ready_s": round(program.ready_s, 3), "first_failures": tally.failures[:20],
                        "largest_answer_bytes": sizes, "page_commands": page.get("done", 0),
                        "page_errors": page.get("failed", 0), "page_first_error": page.get("firstError", "")})
        (out / "summary.json").write_text(json.dumps(summary, indent=2) + "\n")
        print(json.dumps(summary, indent=2))
        requests, errors = tally.totals()
        return 0 if requests > 0 and errors * 2 < requests else 1
    finally:
        for stop in reversed(stops):
            try:
                stop()
            except Exception as error:  # every peer is stopped, whatever another's stop met
                log(f"a stop failed: {error}")


def program_environment(assignments):
    """NAME=VALUE texts as the variables they set."""
    env = {}
    for assignment in assignments or []:
        name, sep, value = assignment.partition("=")
        if not sep or not name:
            raise ValueError(f"not NAME=VALUE: {assignment}")
        env[name] = value
    return env


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", help="the built program")
    parser.add_argument("--myinvois-peer", help="the built bench/myinvois_peer")
    parser.add_argument("--blank-database", help="the build's blank shop database (default: beside the program)")
    parser.add_argument("--folder", help="a new folder for the run's peers, program and samples")
    parser.add_argument("--minutes", type=int, default=100)
    parser.add_argument("--rate", type=float, default=9.0, help="loopback requests a second (the page adds 1.5)")
    parser.add_argument("--connections", type=int, default=6)
    parser.add_argument("--items", type=int, default=2500)
    parser.add_argument("--customers", type=int, default=20000)
    parser.add_argument("--seed", type=int, default=118)
    parser.add_argument("--program-env", action="append", metavar="NAME=VALUE",
                        help="a variable the program is started with besides the run's own (repeatable)")
    parser.add_argument("--sample-seconds", type=float, default=5.0, help="between two samples of VmRSS")
    parser.add_argument("--summarise", metavar="CSV", help="only the figures of an earlier run's samples")
    parser.add_argument("--watch", type=int, metavar="PID",
                        help="only sample this running process into FOLDER/watch.csv for MINUTES")
    args = parser.parse_args()
    if args.summarise:
        print(json.dumps(summary_of(read_samples(args.summarise)), indent=2))
        return 0
    if args.watch and args.folder:
        return watch_only(args)
    if not (args.program and args.myinvois_peer and args.folder):
        parser.error("--program, --myinvois-peer and --folder are needed for a run")
    if args.blank_database is None:
        args.blank_database = Path(args.program).resolve().parent.parent / "localdb" / "blank_database.sqlite"
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    return run(args)


if __name__ == "__main__":
    sys.exit(main())
