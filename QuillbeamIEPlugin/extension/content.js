// Forwards the page's events to the plug-in: the page has loaded (first its address; the class
// names of its blocks only once the plug-in has taken it for an item page, so it can choose where
// its link goes), and the plug-in's link was pressed. Carries out the answers: markup added at the
// end of a block; a navigation left out.
//
// The page is not trusted. Only a click that the browser made (event.isTrusted) on the very link
// inserted here counts; the link is held here, out of the page's reach, and what goes to the
// plug-in is the address the plug-in gave for it, never the page's own href.
(() => {
  const api = globalThis.browser ?? globalThis.chrome;
  const LINK_ID = "quillbeamlink";
  const MAX_URL_BYTES = 8192;
  if (window !== window.top) return;

  const url = document.URL;
  if (new TextEncoder().encode(url).length > MAX_URL_BYTES) return;

  let linkAddress = null;

  function followLink(event) {
    event.preventDefault();
    if (!event.isTrusted || !linkAddress) return;
    api.runtime.sendMessage({ event: "beforeNavigate", url: linkAddress, topLevel: true }).then((answer) => {
      if (answer && !answer.error && !answer.cancel) window.location.href = linkAddress;
    });
  }

  function insert(div, html, address) {
    const template = document.createElement("template");
    template.innerHTML = html;
    const link = template.content.querySelector("a#" + LINK_ID);
    if (link && address && !linkAddress) {
      linkAddress = address;
      link.addEventListener("click", followLink);
    }
    div.append(template.content);
  }

  async function announce() {
    const page = await api.runtime.sendMessage({ event: "isItemPage", url });
    if (!page?.itemPage) return;
    const divs = Array.from(document.getElementsByTagName("div"));
    const answer = await api.runtime.sendMessage({
      event: "documentComplete",
      url,
      topLevel: true,
      divs: divs.map((div) => div.getAttribute("class") ?? ""),
    });
    for (const { index, html, link } of answer?.append ?? []) {
      if (divs[index]) insert(divs[index], html, link);
    }
  }
  announce();
})();
