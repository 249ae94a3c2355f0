// A small shop the daemon serves itself, so that a browser device has
// something real to drive on a machine without a network: a search field,
// products with "Add to cart", a cart that counts and a checkout. Nothing
// on it moves by itself, so two screenshots of it differ only when an
// action changed it.

const PRODUCTS = [
	{ name: 'Sea salt', price: '4.50', colour: '#2f7fbf' },
	{ name: 'Kelp crackers', price: '3.20', colour: '#3f9f5f' },
	{ name: 'Tide tea', price: '6.90', colour: '#bf7f2f' },
	{ name: 'Harbour honey', price: '8.40', colour: '#cfa12f' },
	{ name: 'Driftwood candle', price: '12.00', colour: '#8f5fbf' },
	{ name: 'Oyster mushrooms', price: '5.10', colour: '#7f7f7f' }
];

const cards = PRODUCTS.map(
	(p) => `
		<li class="card" data-name="${p.name}">
			<div class="swatch" style="background:${p.colour}"></div>
			<h2>${p.name}</h2>
			<p class="price">€${p.price}</p>
			<button type="button" aria-label="Add to cart: ${p.name}">Add to cart</button>
		</li>`
).join('');

export const SHOP_HTML = `<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Tidewater Supply</title>
<style>
	* { box-sizing: border-box; }
	body { margin: 0; font: 16px/1.4 sans-serif; color: #1d2430; background: #f4f1ea; }
	header { position: sticky; top: 0; display: flex; align-items: center; gap: 24px; padding: 16px 32px; background: #12324a; color: #fff; }
	header h1 { margin: 0; font-size: 24px; flex: 1; }
	input[type=search] { width: 320px; padding: 8px 12px; font-size: 16px; border: 0; border-radius: 6px; }
	#cart { padding: 8px 16px; font-size: 16px; border: 0; border-radius: 6px; background: #f2b33d; color: #12324a; font-weight: bold; }
	main { padding: 24px 32px 480px; }
	#status { min-height: 1.4em; margin: 0 0 16px; font-weight: bold; }
	ul { display: grid; grid-template-columns: repeat(3, 1fr); gap: 24px; margin: 0; padding: 0; list-style: none; }
	.card { padding: 16px; background: #fff; border-radius: 10px; box-shadow: 0 1px 3px #0002; }
	.card[hidden] { display: none; }
	.swatch { height: 120px; border-radius: 6px; }
	.card h2 { margin: 12px 0 4px; font-size: 20px; }
	.price { margin: 0 0 12px; color: #50606f; }
	.card button { padding: 8px 16px; font-size: 16px; border: 0; border-radius: 6px; background: #12324a; color: #fff; }
	.card.added button { background: #3f9f5f; }
	#checkout { margin-top: 32px; padding: 12px 24px; font-size: 18px; border: 0; border-radius: 6px; background: #c0392b; color: #fff; }
</style>
</head>
<body>
<header>
	<h1>Tidewater Supply</h1>
	<input type="search" id="search" placeholder="Search" aria-label="Search">
	<button type="button" id="cart" aria-label="Cart">Cart (0)</button>
</header>
<main>
	<p id="status" role="status"></p>
	<ul>${cards}
	</ul>
	<button type="button" id="checkout" aria-label="Checkout">Checkout</button>
</main>
<script>
	let count = 0;
	const items = [];
	const cart = document.getElementById('cart');
	const status = document.getElementById('status');
	for (const card of document.querySelectorAll('.card')) {
		card.querySelector('button').addEventListener('click', () => {
			count++;
			if (!items.includes(card.dataset.name)) items.push(card.dataset.name);
			card.classList.add('added');
			cart.textContent = 'Cart (' + count + ')';
			status.textContent = card.dataset.name + ' added to the cart';
		});
	}
	cart.addEventListener('click', () => {
		status.textContent = count === 0 ? 'The cart is empty' : 'In the cart: ' + items.join(', ');
	});
	document.getElementById('search').addEventListener('input', (event) => {
		const term = event.target.value.trim().toLowerCase();
		for (const card of document.querySelectorAll('.card')) card.hidden = term !== '' && !card.dataset.name.toLowerCase().includes(term);
	});
	document.getElementById('checkout').addEventListener('click', () => {
		status.textContent = count === 0 ? 'The cart is empty' : 'Order placed: ' + count + ' item' + (count === 1 ? '' : 's');
	});
</script>
</body>
</html>
`;
