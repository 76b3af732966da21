// The application server: `kiv dev` starts it as the last compile_and_run
// command, and after `kiv compile` it serves the same page on its own.
import { createServer } from "node:http";
import pages from "./pages.js";

const server = createServer((request, response) => {
  const url = new URL(request.url, "http://localhost");
  if (url.pathname !== "/") {
    response.writeHead(404).end("Not found");
    return;
  }
  const html = pages.helloPage({ name: url.searchParams.get("name") ?? "world", items: ["kiv", "Node"] });
  response.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
  response.end(html);
});
server.listen(Number(process.env.PORT ?? 3000), "127.0.0.1", () => {
  console.log(`listening on http://127.0.0.1:${server.address().port}/`);
});
