// A small application server for the example: serves the catalog at / and
// the about page at /about from the generated render functions. `kiv dev`
// runs it as the last of the compile_and_run commands.
import { createServer } from "node:http";
import pages from "./generated/frontend.js";

const catalog = {
  heading: "Spring catalog",
  products: [
    { name: "Linen shirt", blurb: "Light and breathable.", tags: ["new", "cotton-free"], in_stock: true },
    { name: "Wool scarf", blurb: "Warm for cold mornings.", tags: ["winter"], in_stock: false },
  ],
};

const port = Number(process.env.PORT ?? 3000);
createServer((request, response) => {
  const path = new URL(request.url, "http://localhost").pathname;
  const html = path === "/" ? pages.catalogPage(catalog) : path === "/about" ? pages.aboutPage() : null;
  response.writeHead(html === null ? 404 : 200, { "Content-Type": "text/html; charset=utf-8" });
  response.end(html ?? "Not found");
}).listen(port, "127.0.0.1", () => console.log(`storefront on http://127.0.0.1:${port}/`));
