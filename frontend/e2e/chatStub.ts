// A chat-completions provider on 127.0.0.1 for the AI checks: it lists its models and answers
// every chat request with a fixed reply (the caller's, or "Cleaned up."), and remembers what it
// was asked.
import { createServer, type IncomingMessage, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';

export const STUB_MODELS = ['stub-small', 'stub-large'];

export class ChatStub {
  readonly requests: { method: string; path: string; authorization?: string; body: string }[] = [];
  #server: Server;
  readonly url: string;

  private constructor(server: Server) {
    this.#server = server;
    this.url = `http://127.0.0.1:${(server.address() as AddressInfo).port}/v1`;
  }

  static async start(reply = 'Cleaned up.'): Promise<ChatStub> {
    let stub: ChatStub | undefined;
    const server = createServer((request, response) => {
      void readBody(request).then((body) => {
        stub?.requests.push({ method: request.method ?? '', path: request.url ?? '', authorization: request.headers.authorization, body });
        response.setHeader('Content-Type', 'application/json');
        if (request.method === 'GET' && request.url === '/v1/models') {
          response.end(JSON.stringify({ object: 'list', data: STUB_MODELS.map((id) => ({ id, object: 'model' })) }));
        } else if (request.method === 'POST' && request.url === '/v1/chat/completions') {
          response.end(JSON.stringify({ choices: [{ index: 0, message: { role: 'assistant', content: reply }, finish_reason: 'stop' }] }));
        } else {
          response.statusCode = 404;
          response.end(JSON.stringify({ error: { message: 'not found' } }));
        }
      });
    });
    await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
    stub = new ChatStub(server);
    return stub;
  }

  stop(): Promise<void> {
    return new Promise((resolve) => this.#server.close(() => resolve()));
  }
}

function readBody(request: IncomingMessage): Promise<string> {
  return new Promise((resolve) => {
    let body = '';
    request.setEncoding('utf8');
    request.on('data', (chunk: string) => (body += chunk));
    request.on('end', () => resolve(body));
  });
}
