// Stand-in for the maker's trial service on 127.0.0.1: device registration, the signed
// configuration, the quota, the daily check-in and the account claim, each as the interface's
// client expects them. The test gives the Ed25519 private key the configuration is signed
// with and keeps the public half for the client.
//   startTrialService({ privateKey, subscriptionUrl, site }) -> { url, requests, close }
import { sign } from "node:crypto";
import { once } from "node:events";
import { createServer } from "node:http";

const b64url = (buf) =>
  Buffer.from(buf)
    .toString("base64")
    .replace(/\+/g, "-")
    .replace(/\//g, "_")
    .replace(/=+$/, "");
const GiB = 1024 ** 3;

export async function startTrialService({ privateKey, subscriptionUrl, site }) {
  const requests = [];
  const tokens = new Set();
  const state = {
    usedBytes: GiB / 2,
    totalBytes: GiB,
    streak: 0,
    checkedToday: false,
  };
  const quota = () => ({
    used_bytes: state.usedBytes,
    total_bytes: state.totalBytes,
    expires_at: "2027-06-30",
  });

  const server = createServer(async (req, res) => {
    const cors = {
      "access-control-allow-origin": "*",
      "access-control-allow-headers": "authorization, content-type",
      "access-control-allow-methods": "GET, POST, OPTIONS",
    };
    const send = (status, body) => {
      res.writeHead(status, { ...cors, "content-type": "application/json" });
      res.end(JSON.stringify(body));
    };
    if (req.method === "OPTIONS") {
      res.writeHead(204, cors).end();
      return;
    }
    let text = "";
    for await (const chunk of req) text += chunk;
    const token = (req.headers.authorization ?? "").replace(/^Bearer /, "");
    requests.push({
      method: req.method,
      path: req.url,
      token,
      body: text ? JSON.parse(text) : null,
    });
    const route = `${req.method} ${req.url}`;
    if (route === "POST /v1/device/register") {
      const t = `tok-${tokens.size + 1}`;
      tokens.add(t);
      send(200, {
        device_token: t,
        trial: { subscription_url: subscriptionUrl },
      });
      return;
    }
    if (!tokens.has(token)) {
      send(401, { error: "unknown device" });
      return;
    }
    if (route === "GET /v1/config?client=ruruv") {
      const payload = b64url(
        JSON.stringify({
          subscription_url: subscriptionUrl,
          quota: quota(),
          site: { current: site },
        }),
      );
      // Signed over the payload text itself.
      send(200, {
        kid: "k1",
        sig: b64url(sign(null, Buffer.from(payload), privateKey)),
        payload,
      });
    } else if (route === "GET /v1/quota") {
      send(200, quota());
    } else if (route === "GET /v1/checkin") {
      send(200, { checked_today: state.checkedToday, streak: state.streak });
    } else if (route === "POST /v1/checkin") {
      if (state.checkedToday) {
        send(409, { error: "already checked in" });
        return;
      }
      state.checkedToday = true;
      state.streak += 1;
      state.totalBytes += GiB;
      send(200, { ok: true, quota: quota() });
    } else if (route === "POST /v1/account/claim") {
      const { email, password } = requests.at(-1).body ?? {};
      if (!email || !password || password.length < 8)
        send(400, { error: "password too short" });
      else send(200, { panel_url: `${site}/panel` });
    } else {
      send(404, { error: "no such route" });
    }
  });
  server.listen(0, "127.0.0.1");
  await once(server, "listening");
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    requests,
    close: () => {
      server.closeAllConnections();
      server.close();
    },
  };
}
