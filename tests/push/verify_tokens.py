#!/usr/bin/python3
"""Checks provider tokens independently of the code that made them.

    verify_tokens.py PUBLIC_KEY.pem TOKENS.txt KEY_ID TEAM_ID

Each line of TOKENS.txt is "IAT TOKEN". Every token must verify as ES256 with the public key, carry
exactly the header {"alg": "ES256", "kid": KEY_ID} and the claims {"iss": TEAM_ID, "iat": IAT}, and
have an 86-character signature part. Prints the number of good tokens; exits 1 at the first bad one.
"""
import base64
import json
import sys

import jwt


def segment(text):
    return json.loads(base64.urlsafe_b64decode(text + "=" * (-len(text) % 4)))


def main():
    key_file, tokens_file, key_id, team_id = sys.argv[1:5]
    public_key = open(key_file).read()
    good = 0
    for line in open(tokens_file):
        iat, token = line.split()
        header, claims, signature = token.split(".")
        if segment(header) != {"alg": "ES256", "kid": key_id} or len(signature) != 86 or "=" in token:
            print("bad header or signature form:", token)
            sys.exit(1)
        decoded = jwt.decode(token, public_key, algorithms=["ES256"],
                             options={"verify_exp": False, "verify_iat": False, "verify_nbf": False})
        if decoded != {"iss": team_id, "iat": int(iat)}:
            print("bad claims:", decoded)
            sys.exit(1)
        good += 1
    print(good)


if __name__ == "__main__":
    main()
