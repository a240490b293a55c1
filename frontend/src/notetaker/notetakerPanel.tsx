import { bootWindow } from '../lib/boot';
import { WindowRoot } from '../Placeholder';
import '../styles/notetakerPanel.css';

void bootWindow(() => <WindowRoot window="notetaker_panel" />, { followTheme: true });
