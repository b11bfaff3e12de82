// Forwards the browser's events to the Quillbeam plug-in (the native-messaging host) and carries
// out its answers. Nothing is decided here: the host says which pages are item pages, whether the
// toolbar command is enabled, what to add to a page and what to show.
const api = globalThis.browser ?? globalThis.chrome;
const HOST = "com.kestrelwick.quillbeam";
const MENU_TITLE = "Snipe with Quillbeam";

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
    pending.set(id, resolve);
    try {
      hostPort().postMessage({ ...message, id });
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

async function updateCommand(tabId, url) {
  const answer = await ask({ event: "queryStatus", tab: tabId, url: url ?? "" });
  if (answer.enabled) api.action.enable(tabId);
  else api.action.disable(tabId);
}

function snipe(tab) {
  if (tab) ask({ event: "exec", tab: tab.id, url: tab.url ?? "" });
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

// The content script's page events.
api.runtime.onMessage.addListener((message, sender, sendResponse) => {
  if (!sender.tab) return false;
  ask({ ...message, tab: sender.tab.id }).then(sendResponse);
  return true;
});
