#!/usr/bin/python3
"""A stand-in push service for the tests: HTTP/2 over TLS (ALPN "h2" only) with a CA of its own.

    push_peer.py FOLDER

Writes FOLDER/ca.pem (the CA that signed its certificate for the push hosts), listens on
127.0.0.1 with a free port and prints that port on a line of its own. Every request is appended
to FOLDER/requests.jsonl as one JSON object: the negotiated protocol, the headers in arrival
order and the body in hex. The answer depends on the device token at the end of the path:
FOLDER/answers.json maps a token to [status, body]; other tokens get 200 with no body.
"""
import datetime
import json
import os
import socket
import ssl
import sys
import threading

import h2.config
import h2.connection
import h2.events
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID

HOSTS = ["api.push.apple.com", "api.sandbox.push.apple.com"]


def make_certificates(folder):
    now = datetime.datetime.utcnow()
    ca_key = ec.generate_private_key(ec.SECP256R1())
    ca_name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "Push test CA")])
    ca = (x509.CertificateBuilder().subject_name(ca_name).issuer_name(ca_name)
          .public_key(ca_key.public_key()).serial_number(x509.random_serial_number())
          .not_valid_before(now - datetime.timedelta(days=1))
          .not_valid_after(now + datetime.timedelta(days=2))
          .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
          .add_extension(x509.KeyUsage(digital_signature=True, content_commitment=False,
                                       key_encipherment=False, data_encipherment=False,
                                       key_agreement=False, key_cert_sign=True, crl_sign=True,
                                       encipher_only=False, decipher_only=False), critical=True)
          .sign(ca_key, hashes.SHA256()))
    key = ec.generate_private_key(ec.SECP256R1())
    cert = (x509.CertificateBuilder()
            .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, HOSTS[0])]))
            .issuer_name(ca_name).public_key(key.public_key())
            .serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(days=1))
            .not_valid_after(now + datetime.timedelta(days=2))
            .add_extension(x509.SubjectAlternativeName([x509.DNSName(h) for h in HOSTS]),
                           critical=False)
            .sign(ca_key, hashes.SHA256()))
    with open(os.path.join(folder, "ca.pem"), "wb") as f:
        f.write(ca.public_bytes(serialization.Encoding.PEM))
    cert_file = os.path.join(folder, "server.pem")
    key_file = os.path.join(folder, "server.key")
    with open(cert_file, "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))
    with open(key_file, "wb") as f:
        f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                  serialization.NoEncryption()))
    return cert_file, key_file


def answer_for(folder, path):
    token = path.rsplit("/", 1)[-1]
    try:
        with open(os.path.join(folder, "answers.json")) as f:
            answers = json.load(f)
    except FileNotFoundError:
        answers = {}
    status, body = answers.get(token, [200, ""])
    return status, body.encode()


def serve(connection, folder, lock):
    protocol = connection.selected_alpn_protocol()
    h2conn = h2.connection.H2Connection(h2.config.H2Configuration(client_side=False))
    h2conn.initiate_connection()
    connection.sendall(h2conn.data_to_send())
    streams = {}
    try:
        while True:
            data = connection.recv(65536)
            if not data:
                return
            for event in h2conn.receive_data(data):
                if isinstance(event, h2.events.RequestReceived):
                    streams[event.stream_id] = {
                        "headers": [[k.decode(), v.decode()] for k, v in event.headers],
                        "body": b""}
                elif isinstance(event, h2.events.DataReceived):
                    streams[event.stream_id]["body"] += event.data
                    h2conn.acknowledge_received_data(event.flow_controlled_length, event.stream_id)
                elif isinstance(event, h2.events.StreamEnded):
                    request = streams.pop(event.stream_id)
                    headers = dict(request["headers"])
                    record = {"protocol": protocol, "headers": request["headers"],
                              "body": request["body"].hex()}
                    with lock, open(os.path.join(folder, "requests.jsonl"), "a") as f:
                        f.write(json.dumps(record) + "\n")
                    status, body = answer_for(folder, headers.get(":path", ""))
                    response = [(":status", str(status)), ("apns-id", "00000000-0000-0000-0000-000000000001")]
                    if body:
                        response.append(("content-length", str(len(body))))
                    h2conn.send_headers(event.stream_id, response, end_stream=not body)
                    # In frames, as far as the client's window allows; a client that reads no
                    # more leaves the rest unsent.
                    while body:
                        room = min(h2conn.max_outbound_frame_size,
                                   h2conn.local_flow_control_window(event.stream_id))
                        if room <= 0:
                            break
                        piece, body = body[:room], body[room:]
                        h2conn.send_data(event.stream_id, piece, end_stream=not body)
            connection.sendall(h2conn.data_to_send())
    except (OSError, ssl.SSLError):
        return
    finally:
        connection.close()


def main():
    folder = sys.argv[1]
    cert_file, key_file = make_certificates(folder)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert_file, key_file)
    context.set_alpn_protocols(["h2"])
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print(listener.getsockname()[1], flush=True)
    lock = threading.Lock()
    while True:
        client, _ = listener.accept()
        try:
            tls = context.wrap_socket(client, server_side=True)
        except (OSError, ssl.SSLError):
            client.close()
            continue
        threading.Thread(target=serve, args=(tls, folder, lock), daemon=True).start()


if __name__ == "__main__":
    main()
