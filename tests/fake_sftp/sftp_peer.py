#!/usr/bin/python3
"""An SFTP server on 127.0.0.1 for the tenant report upload tests.

It accepts one user name and password, serves one folder as the file
system's root (and as the starting folder), and keeps its host key in a
file (made on first use, so that a test can swap the key). It prints its
port on the first line of its output and appends what the client did to
the log file: "password <user>" for every password attempt, "open <path>
<flags>" for every file opened.
"""
import argparse
import os
import socket
import sys
import threading

import paramiko
from paramiko.sftp import SFTP_OK


def parse_args():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--no-sftp", action="store_true")
    return parser.parse_args()


ARGS = parse_args()
LOG_LOCK = threading.Lock()


def log(line):
    with LOG_LOCK, open(ARGS.log, "a", encoding="utf-8") as out:
        out.write(line + "\n")


def host_key():
    if not os.path.exists(ARGS.key):
        paramiko.RSAKey.generate(2048).write_private_key_file(ARGS.key)
    return paramiko.RSAKey(filename=ARGS.key)


class PasswordServer(paramiko.ServerInterface):
    def check_channel_request(self, kind, chanid):
        return paramiko.OPEN_SUCCEEDED if kind == "session" else paramiko.OPEN_FAILED_ADMINISTRATIVELY_PROHIBITED

    def get_allowed_auths(self, username):
        return "password"

    def check_auth_password(self, username, password):
        log("password " + username)
        if username == ARGS.user and password == ARGS.password:
            return paramiko.AUTH_SUCCESSFUL
        return paramiko.AUTH_FAILED


class FileHandle(paramiko.SFTPHandle):
    def __init__(self, fd, flags):
        super().__init__(flags)
        self.fd = fd

    def write(self, offset, data):
        os.pwrite(self.fd, data, offset)
        return SFTP_OK

    def close(self):
        os.close(self.fd)
        return SFTP_OK


class FolderSftp(paramiko.SFTPServerInterface):
    def _real(self, path):
        inside = os.path.normpath("/" + path).lstrip("/")
        return os.path.join(ARGS.root, inside)

    def canonicalize(self, path):
        return os.path.normpath("/" + path)

    def open(self, path, flags, attr):
        log("open {} {}".format(path, flags))
        try:
            fd = os.open(self._real(path), flags, 0o666)
        except OSError as error:
            return paramiko.SFTPServer.convert_errno(error.errno)
        return FileHandle(fd, flags)

    def stat(self, path):
        try:
            return paramiko.SFTPAttributes.from_stat(os.stat(self._real(path)))
        except OSError as error:
            return paramiko.SFTPServer.convert_errno(error.errno)

    lstat = stat


def serve(connection, key):
    transport = paramiko.Transport(connection)
    transport.add_server_key(key)
    if not ARGS.no_sftp:
        transport.set_subsystem_handler("sftp", paramiko.SFTPServer, FolderSftp)
    try:
        transport.start_server(server=PasswordServer())
        while transport.is_active():
            transport.join(1)
    except Exception as error:  # one client's failure ends only its connection
        log("error " + str(error))


def main():
    key = host_key()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", ARGS.port))
    listener.listen(8)
    print(listener.getsockname()[1], flush=True)
    while True:
        connection, _ = listener.accept()
        threading.Thread(target=serve, args=(connection, key), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
