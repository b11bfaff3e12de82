// Forwards the browser's events to the Quillbeam plug-in (the native-messaging host) and carries
// out its answers. Nothing is decided here: the host says which pages are item pages, whether the
// toolbar command is enabled, what to add to a page and what to show.
const api = globalThis.browser ?? globalThis.chrome;
const HOST = "com.kestrelwick.quillbeam";
const MENU_TITLE = "Snipe with Quillbeam";
// The host's bounds: a whole message, and the page address in it.
const MAX_MESSAGE_BYTES = 256 * 1024;
const MAX_URL_BYTES = 8192;
// What a page's content script may ask.
const PAGE_EVENTS = new Set(["isItemPage", "documentComplete", "beforeNavigate"]);
const byteLength = (text) => new TextEncoder().encode(text).length;

let port = null;
let nextId = 1;
const pending = new Map();

function hostPort() {
  if (port) return port;
  port = api.runtime.connectNative(HOST);
  port.onMessage.addListener((answer) => {
    const resolve = pending.get(answer.id);
    pending.delete(answer.id);
    showMessages(answer.messages);
    if (resolve) resolve(answer);
  });
  port.onDisconnect.addListener(() => {
    port = null;
    for (const resolve of pending.values()) resolve({ error: "the Quillbeam host ended" });
    pending.clear();
  });
  return port;
}

function ask(message) {
  return new Promise((resolve) => {
    const id = nextId++;
    const request = { ...message, id };
    if (byteLength(JSON.stringify(request)) > MAX_MESSAGE_BYTES) {
      resolve({ error: "a message too long for the Quillbeam host" });
      return;
    }
    pending.set(id, resolve);
    try {
      hostPort().postMessage(request);
    } catch (error) {
      pending.delete(id);
      resolve({ error: String(error) });
    }
  });
}

function showMessages(messages) {
  for (const box of messages ?? []) {
    api.notifications.create({
      type: "basic",
      iconUrl: "icons/quillbeam-48.png",
      title: box.caption,
      message: box.text + (box.link ? "\n" + box.link : ""),
    });
  }
}

// A page address as the host takes it: "" for one longer than its bound.
const pageUrl = (url) => (url && byteLength(url) <= MAX_URL_BYTES ? url : "");

async function updateCommand(tabId, url) {
  const answer = await ask({ event: "queryStatus", tab: tabId, url: pageUrl(url) });
  if (answer.enabled) api.action.enable(tabId);
  else api.action.disable(tabId);
}

function snipe(tab) {
  if (tab) ask({ event: "exec", tab: tab.id, url: pageUrl(tab.url) });
}

api.runtime.onInstalled.addListener(() => {
  api.contextMenus.create({ id: "snipe-action", title: MENU_TITLE, contexts: ["action"] });
  api.contextMenus.create({ id: "snipe-page", title: MENU_TITLE, contexts: ["page"] });
});
api.contextMenus.onClicked.addListener((info, tab) => snipe(tab));
api.action.onClicked.addListener(snipe);

api.tabs.onUpdated.addListener((tabId, change, tab) => {
  if (change.url || change.status === "complete") updateCommand(tabId, tab.url);
});
api.tabs.onActivated.addListener(async ({ tabId }) => {
  const tab = await api.tabs.get(tabId);
  updateCommand(tabId, tab.url);
});
api.tabs.onRemoved.addListener((tabId) => ask({ event: "tabClosed", tab: tabId }));

// The content script's page events, from the top frame of a tab.
api.runtime.onMessage.addListener((message, sender, sendResponse) => {
  if (!sender.tab || sender.id !== api.runtime.id || sender.frameId !== 0) return false;
  if (!PAGE_EVENTS.has(message?.event)) return false;
  ask({ ...message, tab: sender.tab.id }).then(sendResponse);
  return true;
});
